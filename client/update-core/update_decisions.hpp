#pragma once
// Pure rules of the update engine: path safety, digests, settle times, the relaunch
// decision after an installer, and the names it may clean up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monotonic_clock.hpp"
#include "result.hpp"
#include "text.hpp"
#include "update_records.hpp"

namespace kv {

// Components of a manifest's relative path ("/" and "\" both separate). Fails with
// "unsafe relative path: {}" for an empty path, a root, a drive, a colon anywhere, a NUL
// or a ".." component. "." and empty components are dropped.
Result<std::vector<std::string>> safe_relative_components(std::string_view relative_path);

// An expected digest matches when, lower-cased, it equals the computed one exactly.
bool digest_matches_lowercased(std::string_view expected, std::string_view computed_hex);
// Trimmed of white space and compared ignoring ASCII case.
bool digest_matches_trimmed(std::string_view expected, std::string_view computed_hex);

// Age of a file in whole seconds, or nothing when its time lies in the future.
std::optional<std::int64_t> whole_seconds_age(std::chrono::system_clock::time_point now,
                                              std::chrono::system_clock::time_point modified);

// True while a file younger than `limit` should be left to settle.
bool still_settling(std::chrono::system_clock::time_point now, std::optional<std::chrono::system_clock::time_point> modified,
                    std::chrono::seconds limit);

// True while a part missing beside the update marker is still waited for: the marker is
// younger than `grace` by its file time and this process has watched it for less than
// `grace`. Touching the marker renews only the first, so the wait happens once per marker.
bool missing_part_awaited(std::chrono::system_clock::time_point now, std::optional<std::chrono::system_clock::time_point> modified,
                          std::optional<std::chrono::nanoseconds> watched_for, std::chrono::seconds grace);

// "staged update is larger than the limit of {} bytes"
std::string staged_plan_too_large_text(std::uint64_t limit);

// Installer attempts end the client and the watchdog, so they are spaced: the time still to
// wait after the attempt at `last`, or nothing when one may start at `now`.
inline constexpr std::chrono::seconds installer_attempt_pace{300};
std::optional<std::chrono::seconds> installer_attempt_wait(std::optional<MonotonicTime> last, MonotonicTime now,
                                                           std::chrono::seconds pace = installer_attempt_pace);
// "pending installer refused: the previous attempt was {}s ago, attempts are at least {}s apart"
std::string installer_attempt_too_soon_text(std::chrono::seconds since_last, std::chrono::seconds pace = installer_attempt_pace);

// Component-wise prefix test of two canonical paths (separator "\").
bool path_lies_within(std::string_view path, std::string_view folder);

// The names below the installer folder that an installer path in a marker leads to, judged
// on its text alone before anything is opened: a local absolute path ("C:\..." with "\" or
// "/"), "." dropped and ".." taken back, that lies below `installer_folder` (compared ignoring
// letter case). A server share, a "\\?\" or "\\.\" path, a path without a drive, a device
// name, a colon past the drive (a stream) or a NUL: nothing.
std::optional<std::vector<std::string>> installer_path_below(std::string_view installer_path, std::string_view installer_folder);

// "Kestrivon-installer-" followed by one or more ASCII letters, digits or dashes.
bool is_private_installer_folder_name(std::string_view name);

// The private installer folders the service made are recorded where only SYSTEM and the
// Administrators can write; at most this many names are kept, the newest.
inline constexpr std::size_t max_recorded_installer_folders = 32;
std::vector<std::string> with_recorded_installer_folder(std::vector<std::string> recorded, const std::string& name);
std::vector<std::string> without_recorded_installer_folder(std::vector<std::string> recorded, std::string_view name);

// A folder in the Windows Temp folder is cleared away only when its name is a private
// installer folder's, the service recorded that name, and its owner is LocalSystem, the
// Administrators or the service's own token owner: a folder a customer made is never touched.
bool may_clear_installer_folder(std::string_view name, const std::vector<std::string>& recorded, bool trusted_owner);

// The marker's arguments, or the single "/S" when it gives none.
std::vector<std::string> installer_arguments(const std::vector<std::string>& marker_args);

// ["a", "b \"c\""]: the argument list as the launch log line shows it.
std::string format_argument_list(const std::vector<std::string>& arguments);

// Whether a signature's release may follow the highest release this station has applied
// (none: nothing numbered yet). Only a newer number passes: an older or the same one is a
// replay, and after a numbered release an unnumbered signature is one too. Fails with
// "signed release {} is not newer than applied release {}" or "the signature has no release
// number, and release {} was applied".
Status check_signed_release(std::optional<std::uint64_t> applied, std::optional<std::uint64_t> signed_release);

// Whether the marker's installer arguments are the signed ones: compared as the installer
// would get them, so no arguments and the single "/S" are the same on either side. Fails with
// "marker args {} differ from signed args {}", both as the launch line shows them.
Status check_signed_arguments(const std::vector<std::string>& marker_args, const std::vector<std::string>& signed_args);

// What the relaunch branch saw of the process the marker names.
struct InstallerProcessView {
    bool opened = false;
    std::optional<std::uint32_t> exit_code;  // 259 while it runs
    std::optional<std::string> image;        // without \\?\, absent when unreadable or empty
    std::optional<std::uint64_t> creation_time;
};

struct RelaunchDecision {
    enum class Outcome { wait, relaunch, foreign } outcome;
    std::string reason;  // foreign only
};

inline constexpr std::uint32_t still_active_exit_code = 259;

// Steps for a marker whose installer_pid is not 0. `installer_folder` is the installer
// folder as text, without \\?\.
RelaunchDecision decide_relaunch(const PendingRelaunch& marker, const InstallerProcessView& process,
                                 std::string_view installer_folder);

// For installer_pid 0: wait while the marker is younger than 30 s (by a readable, past
// last-write time), else relaunch.
RelaunchDecision decide_unconfirmed_relaunch(std::optional<std::int64_t> marker_age_seconds);

}  // namespace kv
