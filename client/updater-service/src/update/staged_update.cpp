#include "staged_update.hpp"

#include <windows.h>

#include <chrono>
#include <string>
#include <variant>

#include "canonical_path.hpp"
#include "file_io.hpp"
#include "file_replacement.hpp"
#include "link_safe_files.hpp"
#include "log_line.hpp"
#include "markers.hpp"
#include "minisign.hpp"
#include "path_text.hpp"
#include "process_utilities.hpp"
#include "product_names.hpp"
#include "read_limits.hpp"
#include "replace_recovery.hpp"
#include "sha256.hpp"
#include "text.hpp"
#include "update_decisions.hpp"
#include "update_limits.hpp"
#include "update_transaction.hpp"
#include "updates_layout.hpp"
#include "win_error.hpp"
#include "win32_replace_file_system.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

// Clears the update; a marker that could not be removed no longer counts as pending.
void clear_and_release(const UpdateEnvironment& environment) {
    clear_pending_update(environment.updates);
    release_marker_if_stuck(environment, MarkerKind::update);
}

// A part missing beside a marker younger than the grace is waited for, once per marker;
// otherwise the whole update is rejected.
std::optional<Status> reject_if_stale(const UpdateEnvironment& environment, const std::string& part) {
    std::optional<std::chrono::nanoseconds> watched_for;
    if (const auto first = environment.first_seen->get(MarkerKind::update)) watched_for = environment.clock->now() - *first;
    if (missing_part_awaited(wall_now(environment), file_modified_time(environment.updates / update_marker_name), watched_for,
                             missing_part_grace)) {
        return std::nullopt;
    }
    environment.record("pending update has no " + part + "; rejecting stale update");
    clear_and_release(environment);
    return Status(fail("pending update has no " + part));
}

Result<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& destination) {
    for (std::filesystem::path candidate = destination;; candidate = candidate.parent_path()) {
        if (path_exists(candidate)) return candidate;
        if (candidate.parent_path() == candidate || candidate.parent_path().empty()) break;
    }
    return fail("no existing ancestor for " + path_text(destination));
}

Status check_containment(const std::filesystem::path& destination, const std::filesystem::path& install) {
    auto ancestor = nearest_existing_ancestor(destination);
    if (!ancestor) return fail(ancestor.error());
    const auto canonical = canonicalize_path(*ancestor);
    if (!canonical) return fail("canonicalize " + path_text(*ancestor) + ": " + canonical.error());
    if (!path_lies_within(path_text(*canonical), path_text(install))) {
        return fail("destination escapes install dir: " + path_text(destination));
    }
    return ok();
}

Result<std::vector<PlannedFile>> plan_update(const std::vector<ManifestFile>& files, const std::filesystem::path& install,
                                           const std::filesystem::path& staging) {
    std::vector<PlannedFile> plan;
    std::uint64_t planned_bytes = 0;
    for (const ManifestFile& file : files) {
        const auto components = safe_relative_components(file.relative_path);
        if (!components) return fail(components.error());
        std::filesystem::path relative;
        for (const auto& component : *components) relative /= widen(component);
        const std::filesystem::path destination = install / relative;
        if (Status contained = check_containment(destination, install); !contained) return fail(contained.error());

        const std::filesystem::path source = staging / relative;
        if (!path_exists(source)) {
            const FileRead installed = read_whole_file(destination, staged_file_read_limit);
            if (!installed.ok()) {
                return fail("required file " + file.relative_path + " not staged and unreadable: " + installed.error_text());
            }
            if (digest_matches_lowercased(file.sha256, sha256_hex(installed.bytes))) continue;
            return fail("non-staged file out of date: " + file.relative_path);
        }
        FileRead staged = read_whole_file(source, staged_file_read_limit);
        if (!staged.ok()) return fail("read failed for " + path_text(source) + ": " + staged.error_text());
        planned_bytes += staged.bytes.size();
        if (exceeds_read_limit(planned_bytes, staged_plan_limit)) return fail(staged_plan_too_large_text(staged_plan_limit));
        if (!digest_matches_lowercased(file.sha256, sha256_hex(staged.bytes))) {
            return fail("checksum mismatch: " + file.relative_path);
        }
        plan.push_back({std::move(staged.bytes), destination});
    }
    return plan;
}

}  // namespace

std::variant<VerifiedManifest, ManifestRejection> load_verified_manifest(const std::filesystem::path& updates) {
    const auto both = [](std::string text) { return ManifestRejection{text, text}; };
    const FileRead manifest = read_whole_file(updates / manifest_file_name, manifest_read_limit);
    if (!manifest.ok()) return both("manifest read failed: " + manifest.error_text());
    const FileRead signature = read_whole_file(updates / signature_file_name, signature_read_limit);
    if (!signature.ok()) return both("signature read failed: " + signature.error_text());
    if (utf8_lossy(signature.bytes) != signature.bytes) {
        return both("signature read failed: stream did not contain valid UTF-8");
    }
    const auto rejected = [](const std::string& text) {
        return ManifestRejection{"SIGNATURE REJECTED: " + text, "signature rejected: " + text};
    };
    const auto comment = verify_update_signature(manifest.bytes, signature.bytes);
    if (!comment) return rejected(comment.error());
    // Both parsed only after verification, from exactly what was verified.
    auto terms = parse_signed_terms(*comment);
    if (!terms) return rejected("update-verify: bad trusted comment: " + terms.error());
    auto parsed = parse_app_manifest(manifest.bytes);
    if (!parsed) return both("manifest parse failed: " + parsed.error());
    return VerifiedManifest{std::move(parsed).value(), std::move(terms).value(), sha256_hex(manifest.bytes)};
}

Status apply_staged_update(const UpdateEnvironment& environment, const std::vector<ManifestFile>& files,
                           const std::string& version, const std::string& manifest_sha256) {
    if (files.empty()) return fail("manifest has no files");
    const auto install = environment.install_dir();
    if (!install) return fail(install.error());
    // A replace cut short by a crash could have left the client missing, which would refuse
    // this update and every later one.
    recover_interrupted_replace(environment);
    if (!path_exists(*install / client_file_name_wide)) {
        return fail("trusted install dir does not contain " + std::string(client_file_name) + ": " + path_text(*install));
    }
    const auto plan = plan_update(files, *install, environment.updates / staging_folder_name);
    if (!plan) return fail(plan.error());
    return replace_with_journal(environment, *plan, version, manifest_sha256);
}

void clear_pending_update(const std::filesystem::path& updates) {
    delete_file_quietly(updates / signature_file_name);
    delete_file_quietly(updates / manifest_file_name);
    delete_file_quietly(updates / update_marker_name);
    delete_tree_quietly(updates / staging_folder_name);
}

Status run_staged_update(const UpdateEnvironment& environment) {
    const std::filesystem::path& updates = environment.updates;
    if (!path_exists(updates / signature_file_name)) {
        if (auto rejected = reject_if_stale(environment, "signature")) return *rejected;
        return ok();
    }
    if (!path_exists(updates / manifest_file_name)) {
        if (auto rejected = reject_if_stale(environment, "manifest")) return *rejected;
        return ok();
    }
    const auto now = wall_now(environment);
    if (still_settling(now, file_modified_time(updates / update_marker_name), update_settle_time)) return ok();
    if (still_settling(now, file_modified_time(updates / signature_file_name), update_settle_time)) return ok();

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
