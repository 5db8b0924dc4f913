#include "update_environment.hpp"

#include <windows.h>

#include "applied_release_registry.hpp"
#include "private_installer_records.hpp"
#include "relaunch_record_registry.hpp"
#include "data_paths.hpp"
#include "link_safe_files.hpp"
#include "own_program.hpp"
#include "service_log.hpp"
#include "signed_terms.hpp"
#include "update_decisions.hpp"

namespace kv {

Status refuse_linked_update_folders(const UpdateEnvironment& environment) {
    const std::filesystem::path& updates = environment.updates;
    return refuse_linked_folders({updates.parent_path().parent_path(), updates.parent_path(), updates});
}

Status check_release_against_applied(const UpdateEnvironment& environment, const SignedTerms& terms) {
    if (!environment.applied_release.read) return fail("no applied release store");  // fails closed, never throws
    const auto applied = environment.applied_release.read();
    if (!applied) return fail(applied.error());
    return check_signed_release(*applied, terms.release);
}

void keep_applied_release(const UpdateEnvironment& environment, const SignedTerms& terms) {
    if (!terms.release) return;
    const std::string number = std::to_string(*terms.release);
    if (!environment.applied_release.write) {
        environment.record("applied release " + number + " not recorded: no applied release store");
        return;
    }
    if (Status kept = environment.applied_release.write(*terms.release); !kept) {
        environment.record("applied release " + number + " not recorded: " + kept.error());
        return;
    }
    environment.log("applied release recorded: " + number);
}

UpdateEnvironment service_update_environment() {
    static SteadyClock clock;
    static MarkerFirstSeen first_seen;
    static InstallerAttempts installer_attempts;
    UpdateEnvironment environment;
    environment.updates = updates_dir();
    environment.install_dir = [] { return install_dir(); };
    environment.log = service_log;
    environment.record = record_last_error;
    // The service manager sees an unexpected end and restarts the service by its recovery
    // actions; the restarted service then relaunches the client after the installer. The
    // system ends the other threads first, so none of them runs on during static teardown.
    environment.end_process = [] { ExitProcess(0); };
    environment.clock = &clock;
    environment.first_seen = &first_seen;
    environment.applied_release = registry_applied_release_store(service_registry_key);
    environment.installer_attempts = &installer_attempts;
    environment.relaunch_record = registry_relaunch_record_store(service_registry_key);
    return environment;
}

bool relaunch_marker_is_ours(const UpdateEnvironment& environment, std::string_view sha256) {
    if (!environment.relaunch_record.read) return false;
    const auto recorded = environment.relaunch_record.read();
    return recorded && !recorded->empty() && *recorded == sha256;
}

void forget_relaunch_record(const UpdateEnvironment& environment) {
    if (environment.relaunch_record.write) (void)environment.relaunch_record.write("");
}

std::chrono::system_clock::time_point wall_now(const UpdateEnvironment& environment) {
    return wall_time(environment.wall_clock);
}

}  // namespace kv
