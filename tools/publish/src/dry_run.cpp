#include "dry_run.hpp"

#include <algorithm>
#include <variant>

#include "bundle_layout.hpp"
#include "product_names.hpp"
#include "sha256.hpp"
#include "signed_terms.hpp"
#include "text.hpp"
#include "update_checks.hpp"
#include "update_decisions.hpp"
#include "update_limits.hpp"
#include "update_records.hpp"
#include "updates_layout.hpp"

namespace kv::publish {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;


fs::path marker_path(const fs::path& updates, MarkerKind kind) { return updates / path_from_utf8(marker_file_name(kind)); }

void record(DryRunReport& report, const std::string& text) {
    report.outcome = "the service would remove the update and record in last-error.txt: " + text;
}

void log_failure(DryRunReport& report, const std::string& text) {
    report.outcome = "the service would remove the update and log: apply check failed: " + text;
}

std::optional<system_clock::time_point> modified_or_none(const fs::path& path) {
    auto modified = modified_time(path);
    if (!modified) return std::nullopt;
    return *modified;
}

// The update checks' view of the files, through the tool's own file operations.
class ToolUpdateFiles final : public UpdateFileReader {
public:
    UpdateFileRead read(const fs::path& path, std::uint64_t limit) const override {
        FileBytes read = read_file_bytes(path, limit);
        return UpdateFileRead{std::move(read.bytes), std::move(read.error), read.missing};
    }
    bool exists(const fs::path& path) const override { return path_exists(path); }
    std::optional<system_clock::time_point> modified(const fs::path& path) const override { return modified_or_none(path); }
    Result<std::string> canonical(const fs::path& path) const override { return canonical_text(path); }
    bool lies_within(std::string_view path, std::string_view folder) const override {
        return canonical_lies_within(path, folder);
    }
    fs::path path_of(std::string_view utf8) const override { return path_from_utf8(utf8); }
};

const ToolUpdateFiles tool_files;

// The service waits while any of these is younger than the settle time; only a note here.
void note_settling(DryRunReport& report, system_clock::time_point now, std::initializer_list<fs::path> files) {
    for (const fs::path& file : files) {
        if (still_settling(now, modified_or_none(file), update_settle_time)) {
            report.lines.push_back(utf8_of(file.filename()) + " is under 2 s old: the service takes it up once it has settled");
            return;
        }
    }
}

std::string describe_terms(const SignedTerms& terms) {
    if (!terms.release) return "unnumbered signature";
    return "signed release " + std::to_string(*terms.release) + " (version " + terms.version + ")";
}

// The release check as the service makes it; without the station's applied release it is left
// out, and the report says so.
ReleaseCheck release_check(const DryRunInput& input, DryRunReport& report) {
    return [&input, &report](const SignedTerms& terms) -> Status {
        if (!input.applied_release) {
            report.lines.push_back("release: " + describe_terms(terms) +
                                   "; the station's applied release was not looked at (the service refuses one not newer)");
            return ok();
        }
        if (Status newer = check_station_release(input.applied_release, terms); !newer) return newer;
        report.lines.push_back("release: " + describe_terms(terms) + ", newer than what the station applied");
        return ok();
    };
}

// An installer refusal as the service reports it: recorded in last-error.txt, or only logged.
void refuse_installer(DryRunReport& report, const InstallerRejection& rejection) {
    if (rejection.recorded) return record(report, *rejection.recorded);
    log_failure(report, rejection.returned);
}

void dry_run_installer(const DryRunInput& input, DryRunReport& report) {
    const fs::path marker = marker_path(input.updates, MarkerKind::installer);
    note_settling(report, input.now, {marker});
    const auto parsed = read_pending_installer(tool_files, marker);
    if (const auto* rejection = std::get_if<InstallerRejection>(&parsed)) return refuse_installer(report, *rejection);
    const PendingInstallerUpdate& update = std::get<PendingInstallerUpdate>(parsed);

    // The service opens the path below the installer folder without following links; here
    // both are resolved, which leads to the same file when no link lies on the way.
    const auto folder = canonical_text(input.updates / installer_folder);
    if (!folder) return log_failure(report, "installer dir canonicalize failed: " + folder.error());
    const auto installer = canonical_text(path_from_utf8(trim_white_space(update.installer_path)));
    if (!installer) return log_failure(report, "installer canonicalize failed: " + installer.error());
    if (!canonical_lies_within(*installer, *folder)) return record(report, "pending installer path escapes installer dir");
    report.lines.push_back("installer: version " + update.version + ", " + *installer);

    const FileBytes bytes = read_file_bytes(path_from_utf8(*installer), installer_read_limit);
    if (!bytes.ok()) return log_failure(report, "pending installer read failed: " + bytes.error);
    const auto checked = check_installer_content(
        update, sha256_hex(bytes.bytes),
        [&](std::string_view signature) { return verify_with(input.key, bytes.bytes, signature); },
        release_check(input, report));
    if (const auto* rejection = std::get_if<InstallerRejection>(&checked)) return refuse_installer(report, *rejection);
    const SignedTerms& terms = std::get<SignedTerms>(checked);
    report.lines.push_back("installer: checksum good, signature good with " + input.key.description + " (" +
                           std::to_string(bytes.bytes.size()) + " bytes)");
    report.would_apply = true;
    report.outcome = "the service would run installer version " + update.version +
                     ": close the client and the watchdog, start a private copy of it as LocalSystem with " +
                     format_argument_list(installer_arguments(terms.args)) +
                     ", then end its own process for the service manager to restart";
}

void dry_run_relaunch(const DryRunInput& input, DryRunReport& report) {
    const auto marker = parse_pending_relaunch(read_file_bytes(marker_path(input.updates, MarkerKind::relaunch)).bytes);
    const std::string version = marker ? marker->version : "?";
    const std::string pid = marker ? std::to_string(marker->installer_pid) : "?";
    report.outcome = "nothing to apply: the service is finishing installer version " + version + " (pid " + pid +
                     ") and starts the client once that installer has ended";
}

// What writing the verified content over the installed file would change.
std::string change_of(const fs::path& destination, const std::string& content, std::size_t& changed) {
    const FileBytes installed = read_file_bytes(destination);
    if (installed.missing) {
        ++changed;
        return "would add it";
    }
    if (installed.ok() && installed.bytes == content) return "would write it again, content unchanged";
    ++changed;
    return "would replace the installed file";
}

void dry_run_staged(const DryRunInput& input, DryRunReport& report) {
    const fs::path& updates = input.updates;
    // Judged as by a service that has just started watching the marker.
    const StagedUpdateReadiness readiness = staged_update_readiness(tool_files, updates, input.now, std::nullopt);
    switch (readiness.step) {
        case StagedUpdateReadiness::Step::ready: break;
        case StagedUpdateReadiness::Step::awaiting_part:
            report.outcome = "the service would wait up to 30 s for " + readiness.missing_file +
                             ", then remove the update and record in last-error.txt: " + stale_update_text(readiness.missing_part);
            return;
        case StagedUpdateReadiness::Step::stale: return record(report, stale_update_text(readiness.missing_part));
        case StagedUpdateReadiness::Step::settling:
            // The service waits; the dry run only notes it and looks on.
            report.lines.push_back(readiness.settling_file + " is under 2 s old: the service takes it up once it has settled");
            break;
    }

    const auto loaded = load_verified_manifest(tool_files, updates, [&](std::string_view message, std::string_view signature) {
        return verify_with(input.key, message, signature);
    });
    if (const auto* rejection = std::get_if<ManifestRejection>(&loaded)) return record(report, rejection->recorded);
    const auto& [update, terms, manifest_sha256] = std::get<VerifiedManifest>(loaded);
    report.lines.push_back(std::string(signature_file) + ": signature good with " + input.key.description);
    report.lines.push_back(std::string(manifest_file) + ": version " + update.version + ", " +
                           std::to_string(update.files.size()) + " file(s)");
    if (Status newer = release_check(input, report)(terms); !newer) return record(report, "release refused: " + newer.error());
    const auto refuse = [&](const std::string& text) { record(report, "update failed: " + text); };
    if (update.files.empty()) return refuse("manifest has no files");

    std::optional<fs::path> install;
    if (input.install) {
        auto resolved = canonical_text(*input.install);
        if (!resolved) return refuse("install dir canonicalize: " + resolved.error());
        install = path_from_utf8(*resolved);
    }
    const auto plan = plan_staged_files(tool_files, update.files, install, updates / staging_folder);
    if (!plan) return refuse(plan.error());

    std::size_t written = 0, changed = 0, unchecked = 0;
    for (const PlannedUpdateFile& file : *plan) {
        switch (file.source) {
            case PlannedUpdateFile::Source::unchecked:
                ++unchecked;
                report.lines.push_back("  " + file.relative_path + ": not staged; the installed copy must have sha256 " +
                                       file.sha256 +
                                       " (give --install to check)");
                break;
            case PlannedUpdateFile::Source::installed_current:
                report.lines.push_back("  " + file.relative_path + ": not staged, the installed copy is current: left alone");
                break;
            case PlannedUpdateFile::Source::staged:
                ++written;
                report.lines.push_back("  " + file.relative_path + ": staged, checksum good" +
                                       (file.destination ? "; " + change_of(*file.destination, file.bytes, changed) : ""));
                break;
        }
    }
    if (unchecked > 0) {
        report.outcome = "cannot tell without --install: " + std::to_string(unchecked) +
                         " listed file(s) are not staged, and the service applies the update only if the installed "
                         "copies match";
        return;
    }
    report.would_apply = true;
    report.outcome = "the service would end " + std::string(client_file_name) + " and apply version " + update.version +
                     ": write " + std::to_string(written) + " file(s)" +
                     (install ? ", " + std::to_string(changed) + " of them changed" : std::string());
}

}  // namespace

std::string MarkerLook::describe() const {
    const std::string name(marker_file_name(kind));
    if (!present) return name + ": none";
    switch (verdict.outcome) {
        case MarkerVerdict::Outcome::valid:
            return name + ": valid, " + std::to_string(age.count()) + "s old (the service removes it after " +
                   std::to_string(marker_age_cap(kind).count()) + "s)";
        case MarkerVerdict::Outcome::invalid:
            return name + ": the service would delete it and log: " + invalid_marker_line(kind, verdict.reason);
        case MarkerVerdict::Outcome::expired:
            return name + ": the service would delete it and log: " + expired_marker_line(kind, verdict.age);
    }
    return name;
}

MarkerLook look_at_marker(const fs::path& updates, MarkerKind kind, system_clock::time_point now) {
    MarkerLook look{kind};
    const fs::path file = marker_path(updates, kind);
    const FileBytes read = read_file_bytes(file);
    if (read.missing) return look;
    look.present = true;
    MarkerObservation seen;
    seen.now = now;
    if (!read.ok()) {
        seen.invalid_reason = "unreadable: " + read.error;
    } else {
        MarkerContentVerdict content = judge_marker_content(kind, read.bytes);
        seen.invalid_reason = std::move(content.invalid_reason);
        seen.created_at = content.created_at;
    }
    if (!seen.invalid_reason) {
        if (const auto modified = modified_time(file)) {
            seen.modified = *modified;
        } else {
            seen.invalid_reason = "metadata unreadable: " + modified.error();
        }
    }
    look.verdict = judge_marker(kind, seen);
    if (look.verdict.outcome == MarkerVerdict::Outcome::valid) {
        auto age = seen.modified < now ? duration_cast<seconds>(now - seen.modified) : 0s;
        const auto now_unix = duration_cast<seconds>(now.time_since_epoch()).count();
        if (seen.created_at && now_unix > 0 && static_cast<std::uint64_t>(now_unix) > *seen.created_at) {
            age = std::max(age, seconds(static_cast<std::int64_t>(static_cast<std::uint64_t>(now_unix) - *seen.created_at)));
        }
        look.age = age;
    }
    return look;
}

DryRunReport dry_run_apply_check(const DryRunInput& input) {
    DryRunReport report;
    report.lines.push_back("updates folder: " + utf8_of(input.updates));
    // The service's order: an installer first, then the relaunch after one, then a staged update.
    for (const MarkerKind kind : {MarkerKind::installer, MarkerKind::relaunch, MarkerKind::update}) {
        const MarkerLook look = look_at_marker(input.updates, kind, input.now);
        report.lines.push_back(look.describe());
        if (!look.present || look.verdict.outcome != MarkerVerdict::Outcome::valid) continue;
        switch (kind) {
            case MarkerKind::installer: dry_run_installer(input, report); break;
            case MarkerKind::relaunch: dry_run_relaunch(input, report); break;
            case MarkerKind::update: dry_run_staged(input, report); break;
        }
        return report;
    }
    report.outcome = "nothing to apply: no valid marker is pending";
    return report;
}

}  // namespace kv::publish
