#include "relaunch_record_registry.hpp"

#include <windows.h>

#include "unique_resource.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

constexpr std::size_t digest_length = 64;  // SHA-256 in hex

std::optional<std::string> read_record(const std::wstring& key) {
    wchar_t text[digest_length + 1]{};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), relaunch_record_value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::string digest = narrow(text);
    if (digest.size() != digest_length) return std::nullopt;
    return digest;
}

Status write_record(const std::wstring& key, const std::string& digest) {
    UniqueRegistryKey opened;
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.put(), nullptr);
    if (created != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(created)));
    if (digest.empty()) {
        const LSTATUS deleted = RegDeleteValueW(opened.get(), relaunch_record_value);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return fail(system_error_text(static_cast<DWORD>(deleted)));
        return ok();
    }
    const std::wstring text = widen(digest);
    const LSTATUS written = RegSetValueExW(opened.get(), relaunch_record_value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(written)));
    return ok();
}

}  // namespace

RelaunchRecordStore registry_relaunch_record_store(std::wstring key) {
    return {[key] { return read_record(key); }, [key](const std::string& digest) { return write_record(key, digest); }};
}

}  // namespace kv
