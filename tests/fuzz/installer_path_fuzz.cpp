// The installer path rule on any text: what it accepts is a list of plain names below the
// folder (never empty, never "." or "..", never a separator, colon or NUL inside a name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update_decisions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string_view path = text.substr(0, split);
    const std::string_view folder = split == std::string_view::npos ? "C:\\ProgramData\\Kestrivon\\Client\\updates\\installer"
                                                                     : text.substr(split + 1);
    const auto names = kv::installer_path_below(path, folder);
    if (!names) return 0;
    if (names->empty()) __builtin_trap();
    if (path.starts_with("\\\\") || path.starts_with("//") || path.find(':') != 1) __builtin_trap();
    for (const std::string& name : *names) {
        if (name.empty() || name == "." || name == "..") __builtin_trap();
        if (name.find_first_of(std::string_view("\\/:\0", 4)) != std::string::npos) __builtin_trap();
    }
    return 0;
}
