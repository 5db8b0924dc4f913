// The one-screen answer to "is the station all right?": the service through the service
// manager, the watchdog and the client in the process list, the markers, the last failure and
// the release the station applied last, the health check of the last update and the last rollback.
#include <windows.h>

#include "applied_release_registry.hpp"
#include "private_installer_records.hpp"
#include "update_journal_file.hpp"
#include "update_journal_registry.hpp"
#include "update_transaction.hpp"
#include "update_status_lines.hpp"
#include "dry_run.hpp"
#include "process_walk.hpp"
#include "product_names.hpp"
#include "publish_commands.hpp"
#include "text.hpp"
#include "unique_resource.hpp"
#include "updates_layout.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv::publish {
namespace {

std::string state_text(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "stopped";
        case SERVICE_START_PENDING: return "starting";
        case SERVICE_STOP_PENDING: return "stopping";
        case SERVICE_RUNNING: return "running";
        case SERVICE_CONTINUE_PENDING: return "continuing";
        case SERVICE_PAUSE_PENDING: return "pausing";
        case SERVICE_PAUSED: return "paused";
    }
    return "in state " + std::to_string(state);
}

// The service's line, and whether it runs.
std::pair<std::string, bool> service_line() {
    const std::string name = "service " + narrow(service_name) + ": ";
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {name + "service manager unavailable: " + last_error_text(), false};
    const UniqueServiceHandle service(OpenServiceW(manager.get(), service_name, SERVICE_QUERY_STATUS));
    if (!service) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return {name + "not installed", false};
        return {name + "cannot be queried: " + last_error_text(), false};
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status), &needed)) {
        return {name + "cannot be queried: " + last_error_text(), false};
    }
    std::string line = name + state_text(status.dwCurrentState);
    if (status.dwProcessId != 0) line += " (pid " + std::to_string(status.dwProcessId) + ")";
    return {line, status.dwCurrentState == SERVICE_RUNNING};
}

std::string program_line(const std::vector<ProcessEntry>& processes, const char* label, const wchar_t* image) {
    std::string line = std::string(label) + " " + narrow(image) + ": ";
    std::string found;
    for (const ProcessEntry& entry : processes) {
        if (_wcsicmp(entry.executable_name.c_str(), image) != 0) continue;
        found += found.empty() ? "running, pid " : ", pid ";
        found += std::to_string(entry.pid);
        if (const auto session = process_session(entry.pid)) found += " in session " + std::to_string(*session);
    }
    return line + (found.empty() ? "not running" : found);
}

std::vector<ProcessEntry> process_list() {
    std::vector<ProcessEntry> processes;
    walk_processes([&](const ProcessEntry& entry) {
        processes.push_back(entry);
        return true;
    });
    return processes;
}

// The health check of the last update and the last rollback, as the service keeps them.
std::string update_health_lines(const fs::path& updates, std::chrono::system_clock::time_point now) {
    const auto now_unix = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    FileReplaceJournalStore store(updates.parent_path().parent_path() / update_backup_folder_name);
    const auto journal = store.read();
    std::string health;
    if (!journal) {
        health = "update health check: " + journal.error();
    } else {
        std::optional<std::string> deadline;
        wchar_t text[128]{};
        DWORD size = sizeof(text) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, service_registry_key, health_check_deadline_value, RRF_RT_REG_SZ, nullptr, text, &size) ==
            ERROR_SUCCESS) {
            deadline = narrow(text);
        }
        health = health_check_status_line(*journal, deadline, now_unix);
    }
    const auto rollback = read_last_rollback(service_registry_key);
    return health + "\n" +
           last_rollback_status_line(rollback ? std::optional<std::string_view>(*rollback) : std::nullopt, now_unix);
}

}  // namespace

Status show_station_status(const fs::path& updates, std::ostream& out) {
    const auto [service, running] = service_line();
    out << service << "\n";
    const auto processes = process_list();
    out << program_line(processes, "watchdog", watchdog_file_name_wide) << "\n";
    out << program_line(processes, "client", client_file_name_wide) << "\n";
    out << "updates folder: " << utf8_of(updates) << "\n";
    const auto now = std::chrono::system_clock::now();
    for (const MarkerKind kind : {MarkerKind::update, MarkerKind::installer, MarkerKind::relaunch}) {
        out << "  " << look_at_marker(updates, kind, now).describe() << "\n";
    }
    const FileBytes last_error = read_file_bytes(updates / last_error_file_name);
    const std::string last_error_text = last_error.ok()    ? std::string(trim_trailing_space(last_error.bytes))
                                        : last_error.missing ? std::string("none")
                                                             : "unreadable: " + last_error.error;
    out << "last-error.txt: " << last_error_text << "\n";
    const auto applied = read_applied_release(service_registry_key);
    out << "applied release: "
        << (!applied ? applied.error() : *applied ? std::to_string(**applied) : std::string("none numbered yet")) << "\n";
    out << update_health_lines(updates, now) << "\n";
    if (!running) return fail("the service is not running");
    return ok();
}

}  // namespace kv::publish
