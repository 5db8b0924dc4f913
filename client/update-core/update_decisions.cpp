#include "update_decisions.hpp"

#include <algorithm>

#include "side_file_names.hpp"
#include "text.hpp"
#include "unicode_case.hpp"

namespace kv {

using namespace std::chrono;

Result<std::vector<std::string>> safe_relative_components(std::string_view relative_path) {
    const auto unsafe = [&] { return fail("unsafe relative path: " + std::string(relative_path)); };
    if (relative_path.empty() || relative_path.front() == '/' || relative_path.front() == '\\') return unsafe();
    // A colon names a drive or an alternate data stream; a NUL would cut the path short.
    if (relative_path.find(':') != std::string_view::npos || relative_path.find('\0') != std::string_view::npos) {
        return unsafe();
    }
    std::vector<std::string> components;
    std::string current;
    const auto finish = [&]() -> bool {
        if (current == "..") return false;
        if (!current.empty() && current != ".") components.push_back(current);
        current.clear();
        return true;
    };
    for (const char c : relative_path) {
        if (c == '/' || c == '\\') {
            if (!finish()) return unsafe();
        } else {
            current.push_back(c);
        }
    }
    if (!finish()) return unsafe();
    // The replace's own side-file names are taken by the repair of an interrupted replace.
    if (!components.empty() && is_side_file_name(components.back())) return unsafe();
    return components;
}

bool digest_matches_lowercased(std::string_view expected, std::string_view computed_hex) {
    return ascii_lower(expected) == computed_hex;
}

bool digest_matches_trimmed(std::string_view expected, std::string_view computed_hex) {
    return equals_ignoring_ascii_case(trim_white_space(expected), computed_hex);
}

std::optional<std::int64_t> whole_seconds_age(system_clock::time_point now, system_clock::time_point modified) {
    if (modified > now) return std::nullopt;
    return duration_cast<seconds>(now - modified).count();
}

bool still_settling(system_clock::time_point now, std::optional<system_clock::time_point> modified, seconds limit) {
    if (!modified || *modified > now) return false;
    return now - *modified < limit;
}

bool missing_part_awaited(system_clock::time_point now, std::optional<system_clock::time_point> modified,
                          std::optional<nanoseconds> watched_for, seconds grace) {
    if (watched_for && *watched_for >= grace) return false;
    const auto age = modified ? whole_seconds_age(now, *modified) : std::nullopt;
    return age && *age < grace.count();
}

std::string staged_plan_too_large_text(std::uint64_t limit) {
    return "staged update is larger than the limit of " + std::to_string(limit) + " bytes";
}

std::optional<seconds> installer_attempt_wait(std::optional<MonotonicTime> last, MonotonicTime now, seconds pace) {
    if (!last || now < *last) return std::nullopt;
    const auto since = now - *last;
    if (since >= pace) return std::nullopt;
    // Rounded up, so a wait never reads as 0 s.
    return ceil<seconds>(pace - since);
}

std::string installer_attempt_too_soon_text(seconds since_last, seconds pace) {
    return "pending installer refused: the previous attempt was " + std::to_string(since_last.count()) +
           "s ago, attempts are at least " + std::to_string(pace.count()) + "s apart";
}

bool path_lies_within(std::string_view path, std::string_view folder) {
    while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '\\';
}

namespace {

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names the system takes for devices in any folder, with or without an extension.
bool is_device_name(std::string_view name) {
    std::string base = ascii_lower(name.substr(0, name.find('.')));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"}) {
        if (base == device) return true;
    }
    if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt"))) {
        return (base[3] >= '0' && base[3] <= '9');
    }
    // COM and LPT with a superscript digit: "¹", "²", "³" in UTF-8.
    return base.size() == 5 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] == '\xc2' &&
           (base[4] == '\xb9' || base[4] == '\xb2' || base[4] == '\xb3');
}

// Drive and components of a local absolute path, "." dropped and ".." applied.
std::optional<std::vector<std::string>> local_absolute_components(std::string_view path) {
    std::string text(path);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    if (text.find('\0') != std::string::npos) return std::nullopt;
    if (text.size() < 3 || !is_drive_letter(text[0]) || text[1] != ':' || text[2] != '\\') return std::nullopt;
    std::vector<std::string> components{ascii_lower(text.substr(0, 2))};
    std::size_t start = 3;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\\', start), text.size());
        const std::string name = text.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (components.size() == 1) return std::nullopt;
            components.pop_back();
            continue;
        }
        if (name.find(':') != std::string::npos || is_device_name(name)) return std::nullopt;
        components.push_back(name);
    }
    return components;
}

}  // namespace

std::optional<std::vector<std::string>> installer_path_below(std::string_view installer_path, std::string_view installer_folder) {
    const auto path = local_absolute_components(installer_path);
    const auto folder = local_absolute_components(installer_folder);
    if (!path || !folder || path->size() <= folder->size()) return std::nullopt;
    for (std::size_t i = 0; i < folder->size(); ++i) {
        if (unicode_lower((*path)[i]) != unicode_lower((*folder)[i])) return std::nullopt;
    }
    return std::vector<std::string>(path->begin() + static_cast<std::ptrdiff_t>(folder->size()), path->end());
}

bool is_private_installer_folder_name(std::string_view name) {
    constexpr std::string_view prefix = "Kestrivon-installer-";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    for (const char c : name.substr(prefix.size())) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::vector<std::string> with_recorded_installer_folder(std::vector<std::string> recorded, const std::string& name) {
    recorded = without_recorded_installer_folder(std::move(recorded), name);
    recorded.push_back(name);
    if (recorded.size() > max_recorded_installer_folders) {
        recorded.erase(recorded.begin(), recorded.end() - static_cast<std::ptrdiff_t>(max_recorded_installer_folders));
    }
    return recorded;
}

std::vector<std::string> without_recorded_installer_folder(std::vector<std::string> recorded, std::string_view name) {
    std::erase_if(recorded, [&](const std::string& entry) { return entry == name; });
    return recorded;
}

bool may_clear_installer_folder(std::string_view name, const std::vector<std::string>& recorded, bool trusted_owner) {
    return trusted_owner && is_private_installer_folder_name(name) &&
           std::find(recorded.begin(), recorded.end(), name) != recorded.end();
}

std::vector<std::string> installer_arguments(const std::vector<std::string>& marker_args) {
    if (marker_args.empty()) return {"/S"};
    return marker_args;
}

std::string format_argument_list(const std::vector<std::string>& arguments) {
    std::string text = "[";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        for (const char c : arguments[i]) {
            if (c == '\\' || c == '"') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

Status check_signed_release(std::optional<std::uint64_t> applied, std::optional<std::uint64_t> signed_release) {
    if (!applied) return ok();
    if (!signed_release) {
        return fail("the signature has no release number, and release " + std::to_string(*applied) + " was applied");
    }
    if (*signed_release <= *applied) {
        return fail("signed release " + std::to_string(*signed_release) + " is not newer than applied release " +
                    std::to_string(*applied));
    }
    return ok();
}

Status check_signed_arguments(const std::vector<std::string>& marker_args, const std::vector<std::string>& signed_args) {
    const auto marker = installer_arguments(marker_args);
    const auto signed_ = installer_arguments(signed_args);
    if (marker == signed_) return ok();
    return fail("marker args " + format_argument_list(marker) + " differ from signed args " + format_argument_list(signed_));
}

RelaunchDecision decide_relaunch(const PendingRelaunch& marker, const InstallerProcessView& process,
                                 std::string_view installer_folder) {
    using Outcome = RelaunchDecision::Outcome;
    if (!process.opened) return {Outcome::relaunch, {}};
    if (!process.exit_code || *process.exit_code != still_active_exit_code) return {Outcome::relaunch, {}};
    if (marker.is_legacy()) {
        if (!process.image) return {Outcome::foreign, "legacy marker, image unreadable"};
        if (process.image->starts_with(installer_folder)) return {Outcome::wait, {}};
        return {Outcome::foreign, "legacy marker, image " + *process.image + " outside installer dir"};
    }
    if (!process.creation_time) return {Outcome::foreign, "creation time unreadable"};
    if (*process.creation_time != marker.installer_start_time) {
        return {Outcome::foreign, "creation time " + std::to_string(*process.creation_time) + " != recorded " +
                                      std::to_string(marker.installer_start_time)};
    }
    if (!process.image) return {Outcome::foreign, "image unreadable"};
    if (*process.image == marker.installer_image) return {Outcome::wait, {}};
    return {Outcome::foreign, "image " + *process.image + " != recorded " + marker.installer_image};
}

RelaunchDecision decide_unconfirmed_relaunch(std::optional<std::int64_t> marker_age_seconds) {
    if (marker_age_seconds && *marker_age_seconds < 30) return {RelaunchDecision::Outcome::wait, {}};
    return {RelaunchDecision::Outcome::relaunch, {}};
}

}  // namespace kv
