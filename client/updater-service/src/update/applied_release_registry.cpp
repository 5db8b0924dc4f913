#include "applied_release_registry.hpp"

#include <windows.h>

#include "unique_resource.hpp"
#include "win_error.hpp"

namespace kv {

Result<std::optional<std::uint64_t>> read_applied_release(const std::wstring& key) {
    std::uint64_t value = 0;
    DWORD size = sizeof(value);
    // Only a REG_QWORD is read; any other type fails closed rather than reading as nothing.
    const LSTATUS read =
        RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), applied_release_value, RRF_RT_REG_QWORD, nullptr, &value, &size);
    if (read == ERROR_FILE_NOT_FOUND) return std::optional<std::uint64_t>{};
    if (read != ERROR_SUCCESS) return fail("applied release unreadable: " + system_error_text(static_cast<DWORD>(read)));
    return std::optional<std::uint64_t>(value);
}

Status raise_applied_release(const std::wstring& key, std::uint64_t release) {
    const auto current = read_applied_release(key);
    if (!current) return fail(current.error());
    if (*current && **current >= release) return ok();
    UniqueRegistryKey opened;
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                            opened.put(), nullptr);
    if (created != ERROR_SUCCESS) return fail("applied release write failed: " + system_error_text(static_cast<DWORD>(created)));
    const LSTATUS written = RegSetValueExW(opened.get(), applied_release_value, 0, REG_QWORD,
                                           reinterpret_cast<const BYTE*>(&release), sizeof(release));
    if (written != ERROR_SUCCESS) return fail("applied release write failed: " + system_error_text(static_cast<DWORD>(written)));
    return ok();
}

AppliedReleaseStore registry_applied_release_store(std::wstring key) {
    return {[key] { return read_applied_release(key); },
            [key](std::uint64_t release) { return raise_applied_release(key, release); }};
}

}  // namespace kv
