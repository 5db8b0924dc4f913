#include "staged_update.hpp"

#include <windows.h>

#include <chrono>
#include <string>
#include <variant>

#include "file_io.hpp"
#include "file_replacement.hpp"
#include "link_safe_files.hpp"
#include "markers.hpp"
#include "minisign.hpp"
#include "process_utilities.hpp"
#include "product_names.hpp"
#include "replace_recovery.hpp"
#include "update_file_reader.hpp"
#include "update_transaction.hpp"
#include "updates_layout.hpp"
#include "win32_replace_file_system.hpp"

namespace kv {
namespace {

// Clears the update; a marker that could not be removed no longer counts as pending.
void clear_and_release(const UpdateEnvironment& environment) {
    clear_pending_update(environment.updates);
    release_marker_if_stuck(environment, MarkerKind::update);
}

}  // namespace

std::variant<VerifiedManifest, ManifestRejection> load_verified_manifest(const std::filesystem::path& updates) {
    return load_verified_manifest(service_update_files(), updates, verify_update_signature);
}

Status apply_staged_update(const UpdateEnvironment& environment, const std::vector<ManifestFile>& files,
                           const std::string& version, const std::string& manifest_sha256) {
    if (files.empty()) return fail("manifest has no files");
    const auto install = environment.install_dir();
    if (!install) return fail(install.error());
    // A replace cut short by a crash could have left the client missing, which would refuse
    // this update and every later one.
    recover_interrupted_replace(environment);
    auto checked = plan_staged_files(service_update_files(), files, *install, environment.updates / staging_folder_name);
    if (!checked) return fail(checked.error());
    std::vector<PlannedFile> plan;
    plan.reserve(checked->size());
    for (PlannedUpdateFile& file : *checked) {
        // A file already installed as listed is left alone.
        if (file.source == PlannedUpdateFile::Source::staged) plan.push_back({std::move(file.bytes), *file.destination});
    }
    return replace_with_journal(environment, plan, version, manifest_sha256);
}

void clear_pending_update(const std::filesystem::path& updates) {
    delete_file_quietly(updates / signature_file_name);
    delete_file_quietly(updates / manifest_file_name);
    delete_file_quietly(updates / update_marker_name);
    delete_tree_quietly(updates / staging_folder_name);
}

Status run_staged_update(const UpdateEnvironment& environment) {
    const std::filesystem::path& updates = environment.updates;
    std::optional<std::chrono::nanoseconds> watched_for;
    if (const auto first = environment.first_seen->get(MarkerKind::update)) watched_for = environment.clock->now() - *first;
    const StagedUpdateReadiness readiness = staged_update_readiness(service_update_files(), updates, wall_now(environment), watched_for);
    switch (readiness.step) {
        case StagedUpdateReadiness::Step::ready: break;
        case StagedUpdateReadiness::Step::awaiting_part:
        case StagedUpdateReadiness::Step::settling: return ok();
        case StagedUpdateReadiness::Step::stale:
            // A part missing past the grace: the whole update is rejected.
            environment.record(stale_update_text(readiness.missing_part));
            clear_and_release(environment);
            return fail("pending update has no " + readiness.missing_part);
    }

    auto loaded = load_verified_manifest(updates);
    if (auto* rejection = std::get_if<ManifestRejection>(&loaded)) {
        environment.record(rejection->recorded);
        clear_and_release(environment);
        return fail(rejection->returned);
    }
    const auto& [manifest, terms, manifest_sha256] = std::get<VerifiedManifest>(loaded);
    // A release whose client did not prove healthy is not taken again, so a station cannot loop.
    if (Status fresh = check_manifest_not_rolled_back(environment, manifest_sha256); !fresh) {
        environment.record("release refused: " + fresh.error());
        clear_and_release(environment);
        return fail("release refused: " + fresh.error());
    }

    // A replayed older bundle is refused before the client is touched.
    if (Status newer = check_release_against_applied(environment, terms); !newer) {
        environment.record("release refused: " + newer.error());
        clear_and_release(environment);
        return fail("release refused: " + newer.error());
    }

    kill_image(client_file_name);
    if (Status applied = apply_staged_update(environment, manifest.files, manifest.version, manifest_sha256); !applied) {
        environment.record("update failed: " + applied.error());
        clear_and_release(environment);
        return applied;
    }
    environment.log("update applied (signed): " + manifest.version);
    keep_applied_release(environment, terms);
    clear_and_release(environment);
    return ok();
}

}  // namespace kv
