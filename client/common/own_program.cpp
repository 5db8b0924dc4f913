#include "own_program.hpp"

#include <windows.h>

#include <string>

#include "canonical_path.hpp"
#include "win_error.hpp"

namespace kv {

Result<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(last_error_text());
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return fail(system_error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::filesystem::path> install_dir() {
    auto executable = current_executable();
    if (!executable) return fail("current_exe: " + executable.error());
    const std::filesystem::path parent = executable->parent_path();
    if (parent.empty() || parent == *executable) return fail("service exe has no parent dir");
    auto canonical = canonicalize_path(parent);
    if (!canonical) return fail("install dir canonicalize: " + canonical.error());
    return std::move(canonical).value();
}

}  // namespace kv
