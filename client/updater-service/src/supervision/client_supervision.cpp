#include "client_supervision.hpp"

#include <string>
#include <system_error>

#include "client_identity.hpp"
#include "heartbeat_check.hpp"
#include "own_program.hpp"
#include "path_text.hpp"
#include "process_walk.hpp"
#include "session_launcher.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

std::optional<std::string> image_key(std::uint32_t pid) {
    const auto image = process_image(pid);
    if (!image) return std::nullopt;
    return program_key(*image);
}

}  // namespace

ClientSupervisor::ClientSupervisor(SupervisionRecords& records, LogSink log, ClientSupervisionSeams seams)
    : records_(records), log_(std::move(log)), seams_(std::move(seams)) {
    static SteadyClock steady;
    if (!seams_.clock) seams_.clock = &steady;
    if (!seams_.install_dir) seams_.install_dir = [] { return install_dir(); };
    if (!seams_.console_session) seams_.console_session = [] { return active_console_session(); };
    if (!seams_.launch) {
        seams_.launch = [log = log_](const std::filesystem::path& program, const std::filesystem::path& folder) {
            return launch_in_console_session(program, folder, log);
        };
    }
}

void ClientSupervisor::run_pass() {
    std::optional<std::string> expected_key;
    if (const auto folder = seams_.install_dir()) {
        expected_key = program_key(*folder / client_file_name_wide);
    }
    const std::uint32_t console_session = seams_.console_session();
    if (const auto client = find_client(expected_key, console_session)) {
        supervise_running(*client);
    } else {
        relaunch_missing();
    }
}

std::optional<std::uint32_t> ClientSupervisor::find_client(const std::optional<std::string>& expected_key,
                                                           std::uint32_t console_session) const {
    std::optional<std::uint32_t> found;
    walk_processes([&](const ProcessEntry& entry) {
        if (!has_client_file_name(narrow(entry.executable_name))) return true;
        // The image and session are read only for processes named like the client.
        ClientCandidate candidate;
        if (expected_key) {
            candidate.image_key = image_key(entry.pid);
            candidate.session = process_session(entry.pid);
        }
        if (is_supervised_client(candidate, expected_key, console_session)) found = entry.pid;
        return !found;
    });
    return found;
}

void ClientSupervisor::supervise_running(std::uint32_t pid) {
    records_.authorized_exit.expire(seams_.clock->now());
    switch (check_heartbeat(records_.heartbeats, pid, seams_.clock->now())) {
        case HeartbeatVerdict::FirstWarning:
            log_("client pid=" + std::to_string(pid) + " sent no heartbeat for 90s; waiting 30s more");
            break;
        case HeartbeatVerdict::Unresponsive:
            if (records_.authorized_exit.is_announced()) break;
            log_("client pid=" + std::to_string(pid) + " unresponsive, ending it for a relaunch");
            (void)end_process(pid, 1);
            records_.heartbeats.forget(pid);
            return;
        case HeartbeatVerdict::Fresh:
        case HeartbeatVerdict::StillWarned:
            break;
    }
    throttle_.client_running(seams_.clock->now());
}

void ClientSupervisor::relaunch_missing() {
    records_.authorized_exit.mark_seen();
    if (records_.authorized_exit.is_announced()) return;  // an announced exit is not undone
    const auto delay = throttle_.launch_due(seams_.clock->now());
    if (!delay) return;
    const auto launched = launch_client();
    if (launched) {
        log_("supervisor relaunched client pid=" + std::to_string(*launched));
        ++launches_;
        throttle_.launched(*delay, seams_.clock->now());
    } else {
        log_("supervisor relaunch failed: " + launched.error());
        throttle_.launch_failed(*delay, seams_.clock->now());
    }
}

Result<std::uint32_t> ClientSupervisor::launch_client() {
    const auto folder = seams_.install_dir();
    if (!folder) return fail(folder.error());
    const std::filesystem::path program = *folder / client_file_name_wide;
    std::error_code error;
    if (!std::filesystem::exists(program, error)) return fail("client not found: " + path_text(program));
    return seams_.launch(program, *folder);
}

}  // namespace kv
