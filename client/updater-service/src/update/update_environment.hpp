#pragma once
// What the update engine works with: its folders, its log sinks and the few actions that
// tests replace (ending the service process after an installer started, the clocks).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "log_sink.hpp"
#include "marker_policy.hpp"
#include "monotonic_clock.hpp"
#include "result.hpp"
#include "wall_clock.hpp"

namespace kv {

// When this process first saw each marker file present; one entry per marker kind. An entry
// is spent when its file was judged and could not be removed: it then counts as pending no
// more until the file is seen absent.
class MarkerFirstSeen {
public:
    // Stores `now` if the entry is empty; returns the entry.
    MonotonicTime note_present(MarkerKind kind, MonotonicTime now);
    void clear(MarkerKind kind);
    std::optional<MonotonicTime> get(MarkerKind kind) const;
    void spend(MarkerKind kind, MonotonicTime now);
    bool spent(MarkerKind kind) const;

private:
    mutable std::mutex mutex_;
    std::array<std::optional<MonotonicTime>, 3> entries_;
    std::array<bool, 3> spent_{};
};

// When this process last began an installer attempt that ends the client and the watchdog.
class InstallerAttempts {
public:
    void began(MonotonicTime now);
    std::optional<MonotonicTime> last() const;

private:
    mutable std::mutex mutex_;
    std::optional<MonotonicTime> last_;
};

// The highest release number this station has applied: read before a signed update is taken
// up, raised only after one was applied. The service keeps it where only administrators and
// SYSTEM can change it.
struct AppliedReleaseStore {
    std::function<Result<std::optional<std::uint64_t>>()> read;  // none: nothing numbered applied yet
    std::function<Status(std::uint64_t)> write;                  // never lowers the number
};

// The digest of the relaunch marker this service wrote last, kept where only administrators
// and SYSTEM can write: the marker lies on the customer's side, so one counts only when it is
// exactly the one the service wrote.
struct RelaunchRecordStore {
    std::function<std::optional<std::string>()> read;  // none: no marker of ours is pending
    std::function<Status(const std::string&)> write;   // a digest; empty forgets it
};

struct UpdateEnvironment {
    std::filesystem::path updates;
    std::function<Result<std::filesystem::path>()> install_dir;
    LogSink log;     // the service log
    LogSink record;  // the service log plus last-error.txt
    std::function<void()> end_process;  // after an installer has started
    const MonotonicClock* clock = nullptr;
    MarkerFirstSeen* first_seen = nullptr;
    // The wall clock that marker ages and settle times are measured with; the system's when
    // empty. Tests set it, so a file's age does not depend on how fast the test runs.
    WallClock wall_clock;
    AppliedReleaseStore applied_release;
    InstallerAttempts* installer_attempts = nullptr;
    RelaunchRecordStore relaunch_record;
    // Where a replace keeps its journal (a machine key) and its backups (a protected folder);
    // the service's own when empty.
    std::wstring update_records_key;
    std::filesystem::path backup_folder;
};

// Whether marker bytes with this SHA-256 are the relaunch marker this service wrote last; never
// without a record (or a store) to say so.
bool relaunch_marker_is_ours(const UpdateEnvironment& environment, std::string_view sha256);
// Forgets the record once its marker has been dealt with.
void forget_relaunch_record(const UpdateEnvironment& environment);

// Now by the environment's wall clock.
std::chrono::system_clock::time_point wall_now(const UpdateEnvironment& environment);

// Refuses to work below the updates folder when it, data_root or the folder above is a
// link: the error names the folder, and nothing below it is touched.
Status refuse_linked_update_folders(const UpdateEnvironment& environment);

struct SignedTerms;

// Refuses terms whose release is not newer than the applied one (and an unnumbered signature
// after a numbered release). Fails with the decision's text, or "applied release unreadable: {}".
Status check_release_against_applied(const UpdateEnvironment& environment, const SignedTerms& terms);

// After a successful apply: keeps a numbered release as the applied one and logs
// "applied release recorded: {}"; a failure is recorded as "applied release {} not recorded: {}".
void keep_applied_release(const UpdateEnvironment& environment, const SignedTerms& terms);

// The real folders, the service log and a process-wide first-seen table.
UpdateEnvironment service_update_environment();

}  // namespace kv
