#include "installer_update.hpp"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "canonical_path.hpp"
#include "child_process.hpp"
#include "command_line.hpp"
#include "data_paths.hpp"
#include "file_io.hpp"
#include "installer_digest.hpp"
#include "link_safe_files.hpp"
#include "markers.hpp"
#include "minisign.hpp"
#include "path_text.hpp"
#include "private_installer_records.hpp"
#include "process_utilities.hpp"
#include "product_names.hpp"
#include "security_descriptor.hpp"
#include "signed_terms.hpp"
#include "system_error.hpp"
#include "unique_resource.hpp"
#include "update_checks.hpp"
#include "update_decisions.hpp"
#include "update_file_reader.hpp"
#include "update_limits.hpp"
#include "update_records.hpp"
#include "updates_layout.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr int private_folder_attempts = 5;

// A relative path is taken against the current folder, as text only.
std::string absolute_text(std::string_view path) {
    const std::filesystem::path given = widen(std::string(path));
    if (given.has_root_name() || given.has_root_directory()) return std::string(path);
    std::wstring current(GetCurrentDirectoryW(0, nullptr), L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length == 0 || length >= current.size()) return std::string(path);
    current.resize(length);
    return path_text(std::filesystem::path(current) / given);
}

// Nanoseconds since 1970 as a 128-bit count, in decimal.
std::string nanoseconds_since_epoch_text() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto count = ns.count();
    return std::to_string(count < 0 ? 0 : static_cast<unsigned long long>(count));
}

struct StartedInstaller {
    UniqueHandle process;
    DWORD pid = 0;
};

// Inherits the service's account, session, environment, folder and standard handles.
Result<StartedInstaller> start_installer(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) wide.push_back(widen(argument));
    std::wstring line = windows_command_line(program.wstring(), wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created)) {
        return fail(last_error_text());
    }
    const UniqueHandle thread(created.hThread);
    return StartedInstaller{UniqueHandle(created.hProcess), created.dwProcessId};
}

}  // namespace

Result<std::filesystem::path> make_private_installer_copy(const UpdateEnvironment& environment,
                                                          const std::filesystem::path& installer, std::string_view bytes) {
    const std::filesystem::path temp = windows_directory() / L"Temp";
    const std::string time = nanoseconds_since_epoch_text();
    const std::filesystem::path file_name = installer.has_filename() ? installer.filename() : L"installer.exe";
    for (int attempt = 0; attempt < private_folder_attempts; ++attempt) {
        const std::filesystem::path folder =
            temp / widen("Kestrivon-installer-" + std::to_string(GetCurrentProcessId()) + "-" + time + "-" + std::to_string(attempt));
        const SddlDescriptor descriptor = descriptor_from_sddl(private_installer_folder_sddl);
        if (!descriptor) {
            return fail("private installer dir create failed: " + path_text(folder) + " " + error_code_text(descriptor.error));
        }
        SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
        if (!CreateDirectoryW(folder.c_str(), &security)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS) continue;
            return fail("private installer dir create failed: " + path_text(folder) + " " + error_code_text(error));
        }
        // Recorded where only SYSTEM and the Administrators can write: the relaunch clears away
        // only folders recorded so, never one a customer made under a matching name.
        (void)write_private_installer_records(
            with_recorded_installer_folder(read_private_installer_records(), narrow(folder.filename().wstring())));
        const std::filesystem::path copy = folder / file_name;
        if (Status written = write_new_file_flushed(copy, bytes); !written) {
            delete_tree_quietly(folder);
            return fail("private installer copy failed: " + path_text(copy) + " (" + written.error() + ")");
        }
        environment.log("verified installer copied to " + path_text(copy));
        return copy;
    }
    return fail("private installer dir: every candidate name already exists");
}

void request_client_and_watchdog_exit(const LogSink& log) {
    log("requesting client and watchdog exit before installer");
    request_image_exit(client_file_name);
    request_image_exit(watchdog_file_name);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!is_image_running(client_file_name) && !is_image_running(watchdog_file_name)) {
            log("client and watchdog exited before installer");
            return;
        }
        std::this_thread::sleep_for(500ms);
    }
    log("client or watchdog still running after 10s; force killing");
    kill_image(client_file_name);
    kill_image(watchdog_file_name);
}

Status run_installer_update(const UpdateEnvironment& environment) {
    const std::filesystem::path marker = environment.updates / installer_marker_name;
    if (still_settling(wall_now(environment), file_modified_time(marker), update_settle_time)) return ok();
    environment.log("pending installer marker detected: " + path_text(marker));

    // From here on every failure removes the marker, so a broken installer is never retried.
    const auto refuse = [&](const std::string& text, bool recorded) -> Status {
        if (recorded) environment.record(text);
        delete_file_quietly(marker);
        release_marker_if_stuck(environment, MarkerKind::installer);
        return fail(text);
    };

    // Each attempt ends the client and the watchdog; a marker put back again and again must
    // not do that at the customer's pace.
    if (environment.installer_attempts != nullptr) {
        const MonotonicTime now = environment.clock->now();
        if (const auto last = environment.installer_attempts->last(); last && installer_attempt_wait(*last, now)) {
            return refuse(installer_attempt_too_soon_text(std::chrono::duration_cast<std::chrono::seconds>(now - *last)), true);
        }
    }

    const auto refuse_for = [&](const InstallerRejection& rejection) -> Status {
        if (rejection.recorded) environment.record(*rejection.recorded);
        return refuse(rejection.returned, false);
    };
    const auto parsed = read_pending_installer(service_update_files(), marker);
    if (const auto* rejection = std::get_if<InstallerRejection>(&parsed)) return refuse_for(*rejection);
    const PendingInstallerUpdate& update = std::get<PendingInstallerUpdate>(parsed);

    // The path is judged as text before anything is opened: a server share, a pipe or a
    // device would be opened as LocalSystem otherwise.
    const std::filesystem::path folder_path = environment.updates / installer_folder_name;
    const auto names = installer_path_below(absolute_text(trim_white_space(update.installer_path)), path_text(folder_path));
    if (!names) return refuse("pending installer path escapes installer dir", true);
    // The folder is held, and every name below it opened relative to the one before, so no
    // name on the way can be a link, or be made one before the file is read.
    const auto folder_facts = system_node_observer().by_name(folder_path);
    if (!folder_facts) return refuse("installer dir canonicalize failed: " + system_error_text(ERROR_PATH_NOT_FOUND), false);
    if (folder_facts->reparse_point) return refuse("pending installer path escapes installer dir", true);
    const auto folder = open_folder_no_follow(folder_path, FILE_LIST_DIRECTORY, system_node_observer(), FILE_SHARE_READ);
    if (!folder) {
        // Opened as the link itself: a link put in the folder's place after it was looked at.
        if (folder.error().starts_with(not_a_real_folder_error)) return refuse("pending installer path escapes installer dir", true);
        return refuse("installer dir canonicalize failed: " + folder.error(), false);
    }
    std::vector<std::wstring> wide_names;
    std::filesystem::path installer = folder_path;
    for (const auto& name : *names) {
        wide_names.push_back(widen(name));
        installer /= wide_names.back();
    }
    const FileBelow opened = open_file_below_no_follow(folder->get(), wide_names);
    if (opened.through_link) return refuse("pending installer path escapes installer dir", true);
    if (!opened.file) return refuse("installer canonicalize failed: " + opened.error, false);
    environment.log("pending installer resolved: version=" + update.version + " path=" + path_text(installer));

    // Read once; the checksum and the signature's digest are computed side by side.
    const auto installer_read = read_installer_with_digests(opened.file.get(), installer_read_limit);
    if (!installer_read) return refuse("pending installer read failed: " + installer_read.error(), false);
    const std::string& digest = installer_read->sha256_hex;
    const auto checked = check_installer_content(
        update, digest,
        [&](std::string_view signature) { return verify_update_signature_of_digest(installer_read->blake2b_512, signature); },
        [&](const SignedTerms& terms) { return check_release_against_applied(environment, terms); });
    if (const auto* rejection = std::get_if<InstallerRejection>(&checked)) return refuse_for(*rejection);
    const SignedTerms* const terms = &std::get<SignedTerms>(checked);
    environment.log("pending installer verified: version=" + update.version + " sha256=" + digest +
                    " bytes=" + std::to_string(installer_read->bytes.size()));

    const auto copy = make_private_installer_copy(environment, installer, installer_read->bytes);
    if (!copy) return refuse(copy.error(), true);
    // Every way out but a started installer takes the private copy away again.
    ScopeGuard remove_copy([folder = copy->parent_path()] { delete_tree_quietly(folder); });

    if (environment.installer_attempts != nullptr) environment.installer_attempts->began(environment.clock->now());
    request_client_and_watchdog_exit(environment.log);

    if (Status marked = write_relaunch_marker(environment, update.version, 0, 0, ""); !marked) {
        return refuse(marked.error(), false);
    }
    const std::vector<std::string> arguments = installer_arguments(terms->args);
    environment.log("launching signed installer: version=" + update.version + " path=" + path_text(*copy) +
                    " args=" + format_argument_list(arguments));
    auto started = start_installer(*copy, arguments);
    if (!started) {
        delete_file_quietly(environment.updates / relaunch_marker_name);
        return refuse("installer spawn failed: " + started.error(), false);
    }
    remove_copy.dismiss();
    const std::uint64_t start_time = process_creation_time(started->process.get()).value_or(0);
    // Recorded as the system reports the image, which is what the relaunch check compares
    // with: the system may spell the Windows folder in another letter case than the path
    // built here, and a mismatch would relaunch the client while the installer still runs.
    const std::string image = process_image_text(started->pid).value_or(narrow(without_extended_prefix(copy->wstring())));
    if (Status marked = write_relaunch_marker(environment, update.version, started->pid, start_time, image); !marked) {
        environment.record("pending relaunch marker update failed: " + marked.error());
    }
    // Started is as far as the service sees an installer through: from here on it counts as applied.
    keep_applied_release(environment, *terms);
    delete_file_quietly(marker);
    environment.log("installer update launched (signed): " + update.version + " pid=" + std::to_string(started->pid) +
                    " path=" + path_text(*copy));
    environment.end_process();
    return ok();
}

}  // namespace kv
