#include "private_installer_records.hpp"

#include <windows.h>

#include "unique_resource.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {

std::vector<std::string> read_private_installer_records() {
    std::vector<std::string> names;
    UniqueRegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, service_registry_key, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), private_installer_folders_value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || size > 64 * 1024) {
        return names;
    }
    std::wstring text(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key.get(), private_installer_folders_value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS) {
        return names;
    }
    text.resize(size / sizeof(wchar_t));
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(L'\0', start), text.size());
        if (end > start) names.push_back(narrow(text.substr(start, end - start)));
        start = end + 1;
    }
    return names;
}

Status write_private_installer_records(const std::vector<std::string>& names) {
    UniqueRegistryKey key;
    const LSTATUS created =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, service_registry_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(created)));
    std::wstring text;
    for (const auto& name : names) text += widen(name) + L'\0';
    text += L'\0';
    const LSTATUS written = RegSetValueExW(key.get(), private_installer_folders_value, 0, REG_MULTI_SZ,
                                           reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(written)));
    return ok();
}

}  // namespace kv
