#include "markers.hpp"

#include <windows.h>

#include <chrono>

#include "file_io.hpp"
#include "link_safe_files.hpp"
#include "log_line.hpp"
#include "sha256.hpp"
#include "unique_resource.hpp"
#include "update_limits.hpp"
#include "update_records.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {

namespace {

std::size_t index_of(MarkerKind kind) { return static_cast<std::size_t>(kind); }

std::filesystem::path marker_path(const UpdateEnvironment& environment, MarkerKind kind) {
    return environment.updates / widen(marker_file_name(kind));
}

// Reads and parses the marker; an invalid reason, or the relaunch marker's created_at.
struct MarkerContent {
    bool missing = false;
    std::optional<std::string> invalid_reason;
    std::optional<std::uint64_t> created_at;
    std::string sha256;  // of the relaunch marker's bytes
};

MarkerContent read_marker(const std::filesystem::path& file, MarkerKind kind) {
    MarkerContent content;
    const FileRead read = read_whole_file(file, marker_read_limit);
    if (read.missing()) {
        content.missing = true;
        return content;
    }
    if (!read.ok()) {
        content.invalid_reason = "unreadable: " + read.error_text();
        return content;
    }
    const MarkerContentVerdict verdict = judge_marker_content(kind, read.bytes);
    content.invalid_reason = verdict.invalid_reason;
    content.created_at = verdict.created_at;
    if (kind == MarkerKind::relaunch && !verdict.invalid_reason) content.sha256 = sha256_hex(read.bytes);
    return content;
}

}  // namespace

void MarkerFirstSeen::spend(MarkerKind kind, MonotonicTime now) {
    std::lock_guard lock(mutex_);
    auto& entry = entries_[index_of(kind)];
    if (!entry) entry = now;
    spent_[index_of(kind)] = true;
}

bool MarkerFirstSeen::spent(MarkerKind kind) const {
    std::lock_guard lock(mutex_);
    return spent_[index_of(kind)];
}

void InstallerAttempts::began(MonotonicTime now) {
    std::lock_guard lock(mutex_);
    last_ = now;
}

std::optional<MonotonicTime> InstallerAttempts::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

MonotonicTime MarkerFirstSeen::note_present(MarkerKind kind, MonotonicTime now) {
    std::lock_guard lock(mutex_);
    auto& entry = entries_[index_of(kind)];
    if (!entry) entry = now;
    return *entry;
}

void MarkerFirstSeen::clear(MarkerKind kind) {
    std::lock_guard lock(mutex_);
    entries_[index_of(kind)].reset();
    spent_[index_of(kind)] = false;
}

std::optional<MonotonicTime> MarkerFirstSeen::get(MarkerKind kind) const {
    std::lock_guard lock(mutex_);
    return entries_[index_of(kind)];
}

// Brings the kind's first-seen entry in line with the file after it was removed or tried.
void settle_entry(const UpdateEnvironment& environment, MarkerKind kind, bool removing) {
    switch (marker_entry_after(removing, path_exists(marker_path(environment, kind)))) {
        case MarkerEntryAfter::keep: break;
        case MarkerEntryAfter::clear: environment.first_seen->clear(kind); break;
        case MarkerEntryAfter::spend: environment.first_seen->spend(kind, environment.clock->now()); break;
    }
}

bool check_marker(const UpdateEnvironment& environment, MarkerKind kind) {
    const std::filesystem::path file = marker_path(environment, kind);
    if (file_modified_time(file)) {
        environment.first_seen->note_present(kind, environment.clock->now());
    } else {
        environment.first_seen->clear(kind);
    }

    MarkerCheck check;
    if (environment.first_seen->spent(kind)) {
        // Already judged and not removable: its content and time no longer matter.
        check = decide_marker_check(kind, MarkerObservation{}, true);
    } else {
        const MarkerContent content = read_marker(file, kind);
        if (content.missing) return false;

        MarkerObservation seen;
        seen.invalid_reason = content.invalid_reason;
        // The relaunch marker lies where the customer writes: only the service's own counts.
        if (kind == MarkerKind::relaunch && !seen.invalid_reason && !relaunch_marker_is_ours(environment, content.sha256)) {
            seen.invalid_reason = relaunch_marker_not_ours;
        }
        seen.created_at = content.created_at;
        seen.now = wall_now(environment);
        if (!seen.invalid_reason) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
                seen.invalid_reason = "metadata unreadable: " + last_error_text();
            } else {
                seen.modified = from_file_time(data.ftLastWriteTime);
            }
        }
        if (const auto first = environment.first_seen->get(kind)) seen.watched_for = environment.clock->now() - *first;
        check = decide_marker_check(kind, seen, false);
    }
    if (check.log_line) environment.log(*check.log_line);
    if (check.remove) delete_file_quietly(file);
    settle_entry(environment, kind, check.remove);
    return check.pending;
}

void release_marker_if_stuck(const UpdateEnvironment& environment, MarkerKind kind) {
    if (path_exists(marker_path(environment, kind))) environment.first_seen->spend(kind, environment.clock->now());
}

bool any_update_pending(const UpdateEnvironment& environment) {
    // Nothing below a linked folder is ours to judge or delete; the apply check reports it.
    if (!refuse_linked_update_folders(environment)) return false;
    return check_marker(environment, MarkerKind::update) || check_marker(environment, MarkerKind::installer) ||
           check_marker(environment, MarkerKind::relaunch);
}

Status write_relaunch_marker(const UpdateEnvironment& environment, std::string_view version, std::uint32_t installer_pid,
                             std::uint64_t installer_start_time, std::string_view installer_image) {
    const std::uint64_t now = unix_seconds(wall_now(environment));
    const PendingRelaunch marker{std::string(version), std::string(installer_image), now, installer_start_time, installer_pid};
    const std::filesystem::path target = marker_path(environment, MarkerKind::relaunch);

    if (Status created = create_folders(target.parent_path()); !created) {
        return fail("pending relaunch dir create failed: " + created.error());
    }

    // A random name: a predictable one could be taken first by a folder of the customer's.
    const std::filesystem::path temporary = environment.updates / (L"pending-relaunch-" + random_name_suffix() + L".json");
    const std::string text = serialize_pending_relaunch(marker);
    // Recorded before it is published: a marker that is not exactly this one never counts.
    if (!environment.relaunch_record.write || !environment.relaunch_record.read) {
        return fail("pending relaunch record write failed: no record store");
    }
    const std::string previous = environment.relaunch_record.read().value_or("");
    if (Status recorded = environment.relaunch_record.write(sha256_hex(text)); !recorded) {
        return fail("pending relaunch record write failed: " + recorded.error());
    }
    // A marker that could not be published leaves the one before it (if any) the valid one.
    ScopeGuard keep_previous([&] { (void)environment.relaunch_record.write(previous); });
    if (Status written = write_file_no_follow(temporary, text); !written) {
        return fail("pending relaunch marker temp write failed: " + written.error());
    }
    if (Status published = rename_file_no_follow(temporary, target); !published) {
        delete_file_quietly(temporary);
        return fail("pending relaunch marker publish failed: " + published.error());
    }
    keep_previous.dismiss();
    return ok();
}

}  // namespace kv
