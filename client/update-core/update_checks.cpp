#include "update_checks.hpp"

#include "path_text.hpp"
#include "product_names.hpp"
#include "read_limits.hpp"
#include "sha256.hpp"
#include "text.hpp"
#include "update_decisions.hpp"
#include "update_limits.hpp"
#include "updates_layout.hpp"

namespace kv {
namespace {

Result<std::filesystem::path> nearest_existing_ancestor(const UpdateFileReader& files, const std::filesystem::path& destination) {
    for (std::filesystem::path candidate = destination;; candidate = candidate.parent_path()) {
        if (files.exists(candidate)) return candidate;
        if (candidate.parent_path() == candidate || candidate.parent_path().empty()) break;
    }
    return fail("no existing ancestor for " + path_text(destination));
}

// The nearest existing level is what a link could redirect; it must resolve inside.
Status check_containment(const UpdateFileReader& files, const std::filesystem::path& destination,
                         const std::filesystem::path& install) {
    auto ancestor = nearest_existing_ancestor(files, destination);
    if (!ancestor) return fail(ancestor.error());
    const auto canonical = files.canonical(*ancestor);
    if (!canonical) return fail("canonicalize " + path_text(*ancestor) + ": " + canonical.error());
    if (!files.lies_within(*canonical, path_text(install))) {
        return fail("destination escapes install dir: " + path_text(destination));
    }
    return ok();
}

}  // namespace

StagedUpdateReadiness staged_update_readiness(const UpdateFileReader& files, const std::filesystem::path& updates,
                                              std::chrono::system_clock::time_point now,
                                              std::optional<std::chrono::nanoseconds> watched_for) {
    using Step = StagedUpdateReadiness::Step;
    const std::filesystem::path marker = updates / update_marker_name;
    const std::pair<const char*, const char*> parts[] = {{"signature", signature_file_name}, {"manifest", manifest_file_name}};
    for (const auto& [part, file] : parts) {
        if (files.exists(updates / file)) continue;
        const bool awaited = missing_part_awaited(now, files.modified(marker), watched_for, missing_part_grace);
        return {awaited ? Step::awaiting_part : Step::stale, part, file, {}};
    }
    for (const char* file : {update_marker_name, signature_file_name}) {
        if (still_settling(now, files.modified(updates / file), update_settle_time)) return {Step::settling, {}, {}, file};
    }
    return {};
}

std::string stale_update_text(std::string_view part) {
    return "pending update has no " + std::string(part) + "; rejecting stale update";
}

std::variant<VerifiedManifest, ManifestRejection> load_verified_manifest(const UpdateFileReader& files,
                                                                         const std::filesystem::path& updates,
                                                                         const SignatureCheck& verify) {
    const auto both = [](std::string text) { return ManifestRejection{text, text}; };
    const UpdateFileRead manifest = files.read(updates / manifest_file_name, manifest_read_limit);
    if (!manifest.ok()) return both("manifest read failed: " + manifest.error);
    const UpdateFileRead signature = files.read(updates / signature_file_name, signature_read_limit);
    if (!signature.ok()) return both("signature read failed: " + signature.error);
    if (utf8_lossy(signature.bytes) != signature.bytes) {
        return both("signature read failed: stream did not contain valid UTF-8");
    }
    const auto rejected = [](const std::string& text) {
        return ManifestRejection{"SIGNATURE REJECTED: " + text, "signature rejected: " + text};
    };
    const auto comment = verify(manifest.bytes, signature.bytes);
    if (!comment) return rejected(comment.error());
    // Both parsed only after verification, from exactly what was verified.
    auto terms = parse_signed_terms(*comment);
    if (!terms) return rejected("update-verify: bad trusted comment: " + terms.error());
    auto parsed = parse_app_manifest(manifest.bytes);
    if (!parsed) return both("manifest parse failed: " + parsed.error());
    return VerifiedManifest{std::move(parsed).value(), std::move(terms).value(), sha256_hex(manifest.bytes)};
}

Result<std::vector<PlannedUpdateFile>> plan_staged_files(const UpdateFileReader& files,
                                                         const std::vector<ManifestFile>& listed,
                                                         const std::optional<std::filesystem::path>& install,
                                                         const std::filesystem::path& staging) {
    if (install && !files.exists(*install / files.path_of(client_file_name))) {
        return fail("trusted install dir does not contain " + std::string(client_file_name) + ": " + path_text(*install));
    }
    std::vector<PlannedUpdateFile> plan;
    std::uint64_t planned_bytes = 0;
    for (const ManifestFile& file : listed) {
        const auto components = safe_relative_components(file.relative_path);
        if (!components) return fail(components.error());
        PlannedUpdateFile planned;
        planned.relative_path = file.relative_path;
        planned.sha256 = file.sha256;
        for (const auto& component : *components) planned.relative /= files.path_of(component);
        if (install) {
            planned.destination = *install / planned.relative;
            if (Status contained = check_containment(files, *planned.destination, *install); !contained) {
                return fail(contained.error());
            }
        }

        const std::filesystem::path source = staging / planned.relative;
        if (!files.exists(source)) {
            if (!planned.destination) {
                planned.source = PlannedUpdateFile::Source::unchecked;
                plan.push_back(std::move(planned));
                continue;
            }
            const UpdateFileRead installed = files.read(*planned.destination, staged_file_read_limit);
            if (!installed.ok()) {
                return fail("required file " + file.relative_path + " not staged and unreadable: " + installed.error);
            }
            if (!digest_matches_lowercased(file.sha256, sha256_hex(installed.bytes))) {
                return fail("non-staged file out of date: " + file.relative_path);
            }
            planned.source = PlannedUpdateFile::Source::installed_current;
            plan.push_back(std::move(planned));
            continue;
        }
        UpdateFileRead staged = files.read(source, staged_file_read_limit);
        if (!staged.ok()) return fail("read failed for " + path_text(source) + ": " + staged.error);
        planned_bytes += staged.bytes.size();
        if (exceeds_read_limit(planned_bytes, staged_plan_limit)) return fail(staged_plan_too_large_text(staged_plan_limit));
        if (!digest_matches_lowercased(file.sha256, sha256_hex(staged.bytes))) {
            return fail("checksum mismatch: " + file.relative_path);
        }
        planned.bytes = std::move(staged.bytes);
        plan.push_back(std::move(planned));
    }
    return plan;
}

std::variant<PendingInstallerUpdate, InstallerRejection> read_pending_installer(const UpdateFileReader& files,
                                                                                const std::filesystem::path& marker) {
    const UpdateFileRead read = files.read(marker, marker_read_limit);
    if (!read.ok()) return InstallerRejection{"pending installer marker read failed: " + read.error, std::nullopt};
    auto parsed = parse_pending_installer(read.bytes);
    if (!parsed) return InstallerRejection{"pending installer marker parse failed: " + parsed.error(), std::nullopt};
    if (trim_white_space(parsed->signature).empty()) {
        const std::string text = "pending installer has no signature";
        return InstallerRejection{text, text};
    }
    return std::move(parsed).value();
}

std::variant<SignedTerms, InstallerRejection> check_installer_content(const PendingInstallerUpdate& update,
                                                                      std::string_view sha256_hex,
                                                                      const InstallerSignatureCheck& verify,
                                                                      const ReleaseCheck& release) {
    const auto refused = [](const std::string& text) { return InstallerRejection{text, text}; };
    if (!digest_matches_trimmed(update.sha256, sha256_hex)) {
        return InstallerRejection{"pending installer checksum mismatch",
                                  "pending installer checksum mismatch expected=" + update.sha256 + " got=" +
                                      std::string(sha256_hex)};
    }
    const auto comment = verify(update.signature);
    if (!comment) return refused("pending installer signature rejected: " + comment.error());
    // Release and arguments come only from the comment the signature vouched for.
    auto terms = parse_signed_terms(*comment);
    if (!terms) return refused("pending installer signature rejected: update-verify: bad trusted comment: " + terms.error());
    if (Status newer = release(*terms); !newer) return refused("pending installer release refused: " + newer.error());
    // The marker is the customer's to write: its arguments reach SYSTEM only as signed.
    if (Status same = check_signed_arguments(update.args, terms->args); !same) {
        return refused("pending installer arguments refused: " + same.error());
    }
    return std::move(terms).value();
}

}  // namespace kv
