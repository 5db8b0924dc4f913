#pragma once
// The names of the side files a replace writes beside each destination, in both directions:
// the replace makes them, the repair of an interrupted replace and the manifest rules read them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kv {

// destination + ".kv-new"
std::filesystem::path new_copy_path(const std::filesystem::path& destination);
// destination + ".kv-old-{unix seconds}-{pid}"
std::filesystem::path backup_path(const std::filesystem::path& destination, std::uint64_t unix_seconds, std::uint32_t pid);

struct SideFile {
    enum class Kind { new_copy, backup } kind;
    std::filesystem::path path;
    std::filesystem::path destination;
    std::uint64_t unix_seconds = 0;  // backups: the moment in the name (saturated), to find the newest
    std::uint32_t pid = 0;
};

// Recognises "{name}.kv-new" and "{name}.kv-old-{seconds}-{pid}" (decimal digits, {name} not
// empty); anything else is no side file of the replace.
std::optional<SideFile> side_file_of(const std::filesystem::path& path);
// The same reading of a bare UTF-8 file name: an update may not bring a file by such a name,
// since the next repair would take it for a leftover.
bool is_side_file_name(std::string_view name);

}  // namespace kv
