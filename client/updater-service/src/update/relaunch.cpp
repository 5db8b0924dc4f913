#include "relaunch.hpp"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "canonical_path.hpp"
#include "data_paths.hpp"
#include "file_io.hpp"
#include "link_safe_files.hpp"
#include "markers.hpp"
#include "path_text.hpp"
#include "private_installer_records.hpp"
#include "process_utilities.hpp"
#include "product_names.hpp"
#include "session_launcher.hpp"
#include "sha256.hpp"
#include "unique_resource.hpp"
#include "update_decisions.hpp"
#include "update_limits.hpp"
#include "update_records.hpp"
#include "updates_layout.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

InstallerProcessView look_at_process(std::uint32_t pid) {
    InstallerProcessView view;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return view;
    view.opened = true;
    DWORD exit_code = 0;
    if (GetExitCodeProcess(process.get(), &exit_code)) view.exit_code = exit_code;
    view.image = process_image_text(pid);
    view.creation_time = process_creation_time(process.get());
    return view;
}

RelaunchDecision decide(const UpdateEnvironment& environment, const std::filesystem::path& marker_file,
                        const PendingRelaunch& marker) {
    if (marker.installer_pid == 0) {
        const auto modified = file_modified_time(marker_file);
        return decide_unconfirmed_relaunch(modified ? whole_seconds_age(wall_now(environment), *modified)
                                                    : std::nullopt);
    }
    const std::string installer_folder = narrow(without_extended_prefix((environment.updates / installer_folder_name).wstring()));
    return decide_relaunch(marker, look_at_process(marker.installer_pid), installer_folder);
}

bool owner_is_trusted(HANDLE folder) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS) {
        return false;
    }
    const UniqueLocalMemory owned(descriptor);
    if (owner == nullptr) return false;
    if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
    // Wine reports every owner as the prefix's user: the owner, or the user, of our own token.
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return false;
    const UniqueHandle token(raw_token);
    const auto token_sid_is_owner = [&](TOKEN_INFORMATION_CLASS kind) {
        DWORD size = 0;
        GetTokenInformation(token.get(), kind, nullptr, 0, &size);
        if (size == 0) return false;
        std::vector<std::byte> buffer(size);
        if (!GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) return false;
        const PSID sid = kind == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                            : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        return EqualSid(owner, sid) != FALSE;
    };
    return token_sid_is_owner(TokenOwner) || token_sid_is_owner(TokenUser);
}

}  // namespace

void clear_private_installer_folders() {
    std::vector<std::string> recorded = read_private_installer_records();
    if (recorded.empty()) return;
    const std::filesystem::path temp = windows_directory() / L"Temp";
    const auto folder = open_folder_no_follow(temp, FILE_LIST_DIRECTORY);
    if (!folder) return;
    const auto children = list_folder_children(folder->get());
    if (!children) return;
    const std::vector<std::string> before = recorded;
    std::vector<std::string> present;
    for (const ListedChild& child : *children) {
        const std::string name = narrow(child.name);
        if (widen(name) != child.name) continue;
        if (std::find(recorded.begin(), recorded.end(), name) != recorded.end()) present.push_back(name);
        // Links and junctions are never followed: only real folders of ours are removed.
        if (!child.facts.directory || child.facts.reparse_point || !may_clear_installer_folder(name, recorded, true)) continue;
        // The owner is read from the folder's own handle, opened relative to Temp.
        const auto ours = [&](HANDLE node) { return may_clear_installer_folder(name, recorded, owner_is_trusted(node)); };
        if (delete_child_tree_no_follow(folder->get(), child, ours)) recorded = without_recorded_installer_folder(recorded, name);
    }
    // Names whose folders are gone are forgotten too.
    std::erase_if(recorded, [&](const std::string& name) { return std::find(present.begin(), present.end(), name) == present.end(); });
    if (recorded != before) (void)write_private_installer_records(recorded);
}

Status relaunch_after_installer(const UpdateEnvironment& environment) {
    const std::filesystem::path marker_file = environment.updates / relaunch_marker_name;
    if (still_settling(wall_now(environment), file_modified_time(marker_file), update_settle_time)) return ok();

    const FileRead read = read_whole_file(marker_file, marker_read_limit);
    if (!read.ok()) {
        delete_file_quietly(marker_file);
        release_marker_if_stuck(environment, MarkerKind::relaunch);
        return fail("pending relaunch marker read failed: " + read.error_text());
    }
    const auto parsed = parse_pending_relaunch(read.bytes);
    if (!parsed) {
        delete_file_quietly(marker_file);
        release_marker_if_stuck(environment, MarkerKind::relaunch);
        return fail("pending relaunch marker parse failed: " + parsed.error());
    }
    // Planted by someone else: removed, and it ends nothing.
    if (!relaunch_marker_is_ours(environment, sha256_hex(read.bytes))) {
        environment.log(invalid_marker_line(MarkerKind::relaunch, relaunch_marker_not_ours));
        delete_file_quietly(marker_file);
        release_marker_if_stuck(environment, MarkerKind::relaunch);
        return ok();
    }
    const PendingRelaunch& marker = *parsed;

    const RelaunchDecision decision = decide(environment, marker_file, marker);
    if (decision.outcome == RelaunchDecision::Outcome::wait) return ok();
    if (decision.outcome == RelaunchDecision::Outcome::foreign) {
        environment.record("pending relaunch marker names a process we did not start (" + decision.reason +
                           "); removing it");
    }

    delete_file_quietly(marker_file);
    // A marker held open would otherwise end the client and the watchdog on every pass.
    release_marker_if_stuck(environment, MarkerKind::relaunch);
    forget_relaunch_record(environment);
    clear_private_installer_folders();
    const auto install = environment.install_dir();
    if (!install) return fail(install.error());
    const std::filesystem::path client = *install / client_file_name_wide;
    if (!path_exists(client)) return fail("pending relaunch client does not exist: " + path_text(client));
    environment.log("pending relaunch ready: version=" + marker.version +
                    " installer_pid=" + std::to_string(marker.installer_pid) + " client=" + path_text(client));
    kill_image(client_file_name);
    kill_image(watchdog_file_name);
    const auto launched = launch_in_console_session(client, *install, environment.log);
    if (!launched) return fail(launched.error());
    environment.log("interactive client started after update: version=" + marker.version +
                    " pid=" + std::to_string(*launched) + " path=" + path_text(client));
    return ok();
}

}  // namespace kv
