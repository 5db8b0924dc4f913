#pragma once
// The layout of updates_dir as the publisher writes it and the service, the watchdog's monitor
// and kestrivon-publish read it: the names below it and the times a staged update is given.
#include <chrono>

namespace kv {

inline constexpr char manifest_file_name[] = "manifest.json";
inline constexpr char signature_file_name[] = "manifest.json.sig";
inline constexpr char staging_folder_name[] = "staging";
inline constexpr char installer_folder_name[] = "installer";
inline constexpr char update_marker_name[] = "pending-update.json";
inline constexpr char installer_marker_name[] = "pending-installer.json";
inline constexpr char relaunch_marker_name[] = "pending-relaunch.json";
inline constexpr char last_error_file_name[] = "last-error.txt";

// A marker (and beside the update marker, the signature) must be this old before it is read,
// so the publisher has finished writing.
inline constexpr std::chrono::seconds update_settle_time{2};
// An update marker this old whose signature or manifest is still missing is refused; the
// watchdog's monitor stops standing aside for it at the same age.
inline constexpr std::chrono::seconds missing_part_grace{30};

}  // namespace kv
