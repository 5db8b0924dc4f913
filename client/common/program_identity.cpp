#include "program_identity.hpp"

#include "text.hpp"
#include "unicode_case.hpp"

namespace kv {

bool has_file_name(std::string_view executable_name, std::string_view file_name) {
    return executable_name.size() == file_name.size() && equals_ignoring_ascii_case(executable_name, file_name);
}

std::string normalise_program_path(std::string_view path) {
    if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

std::optional<std::string> program_path_key(std::u16string_view path) {
    if (path.empty() || !is_valid_utf16(path)) return std::nullopt;
    return unicode_lower(normalise_program_path(utf16_to_utf8_lossy(path)));
}

}  // namespace kv
