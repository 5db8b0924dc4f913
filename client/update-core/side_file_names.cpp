#include "side_file_names.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "decimal_text.hpp"

namespace kv {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::string& ascii_suffix) {
    std::filesystem::path::string_type name = path.native();
    name.append(ascii_suffix.begin(), ascii_suffix.end());
    return name;
}

// A non-empty run of decimal digits, saturated at the type's maximum.
template <class Number, class Char>
std::optional<Number> digits_value(std::basic_string_view<Char> text) {
    std::string ascii;
    for (const auto c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    const auto value = parse_digits_saturated(ascii);
    if (!value) return std::nullopt;
    return static_cast<Number>(std::min<std::uint64_t>(*value, std::numeric_limits<Number>::max()));
}

struct SideName {
    SideFile::Kind kind;
    std::size_t destination_length;
    std::uint64_t unix_seconds = 0;
    std::uint32_t pid = 0;
};

template <class Char>
std::basic_string<Char> ascii_text(std::string_view text) {
    return std::basic_string<Char>(text.begin(), text.end());
}

// The one reading of side-file names, for native names from a folder listing and UTF-8 names
// from a manifest alike (the markers are ASCII, so both read the same).
template <class Char>
std::optional<SideName> side_name_of(std::basic_string_view<Char> name) {
    const auto new_suffix = ascii_text<Char>(".kv-new");
    if (name.ends_with(new_suffix)) {
        if (name.size() == new_suffix.size()) return std::nullopt;
        return SideName{SideFile::Kind::new_copy, name.size() - new_suffix.size()};
    }
    const auto marker = ascii_text<Char>(".kv-old-");
    const auto at = name.rfind(marker);
    if (at == std::basic_string_view<Char>::npos || at == 0) return std::nullopt;
    const auto stamp = name.substr(at + marker.size());
    const auto dash = stamp.find(static_cast<Char>('-'));
    if (dash == std::basic_string_view<Char>::npos) return std::nullopt;
    const auto seconds = digits_value<std::uint64_t>(stamp.substr(0, dash));
    const auto pid = digits_value<std::uint32_t>(stamp.substr(dash + 1));
    if (!seconds || !pid) return std::nullopt;
    return SideName{SideFile::Kind::backup, at, *seconds, *pid};
}

}  // namespace

std::filesystem::path new_copy_path(const std::filesystem::path& destination) { return with_suffix(destination, ".kv-new"); }

std::filesystem::path backup_path(const std::filesystem::path& destination, std::uint64_t unix_seconds, std::uint32_t pid) {
    return with_suffix(destination, ".kv-old-" + std::to_string(unix_seconds) + "-" + std::to_string(pid));
}

std::optional<SideFile> side_file_of(const std::filesystem::path& path) {
    const std::filesystem::path::string_type file_name = path.filename().native();
    const std::basic_string_view<std::filesystem::path::value_type> name = file_name;
    const auto side = side_name_of(name);
    if (!side) return std::nullopt;
    // Keeps the separator the side file's path was written with.
    auto destination = std::filesystem::path(path).replace_filename(
        std::filesystem::path::string_type(name.substr(0, side->destination_length)));
    return SideFile{side->kind, path, std::move(destination), side->unix_seconds, side->pid};
}

bool is_side_file_name(std::string_view name) { return side_name_of(name).has_value(); }

}  // namespace kv
