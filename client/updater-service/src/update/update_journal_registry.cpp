#include "update_journal_registry.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "unique_resource.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

Failure registry_failure(LSTATUS code) { return fail(system_error_text(static_cast<DWORD>(code))); }

Result<UniqueRegistryKey> open_for_writing(const std::wstring& key) {
    UniqueRegistryKey opened;
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                                            opened.put(), nullptr);
    if (created != ERROR_SUCCESS) return registry_failure(created);
    return opened;
}

// The value's bytes; nothing when the key or the value is missing.
Result<std::optional<std::string>> read_bytes(const std::wstring& key, const wchar_t* value, DWORD type_flags, std::size_t limit) {
    DWORD size = 0;
    LSTATUS got = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, type_flags, nullptr, nullptr, &size);
    if (got == ERROR_FILE_NOT_FOUND) return std::optional<std::string>{};
    if (got != ERROR_SUCCESS) return registry_failure(got);
    if (size > limit) return fail("value larger than " + std::to_string(limit) + " bytes");
    std::string bytes(size, '\0');
    got = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, type_flags, nullptr, bytes.data(), &size);
    if (got == ERROR_FILE_NOT_FOUND) return std::optional<std::string>{};
    if (got != ERROR_SUCCESS) return registry_failure(got);
    bytes.resize(std::min<std::size_t>(size, bytes.size()));
    return std::optional<std::string>(std::move(bytes));
}

Status set_flushed(const std::wstring& key, const wchar_t* value, DWORD type, const void* data, std::size_t size) {
    auto opened = open_for_writing(key);
    if (!opened) return fail(opened.error());
    const LSTATUS written = RegSetValueExW(opened->get(), value, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    if (written != ERROR_SUCCESS) return registry_failure(written);
    // The journal must be on disk before the first rename it describes.
    if (const LSTATUS flushed = RegFlushKey(opened->get()); flushed != ERROR_SUCCESS) return registry_failure(flushed);
    return ok();
}

std::wstring wide_of_bytes(const std::string& bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

}  // namespace

std::vector<std::string> read_rolled_back_manifests(const std::wstring& key) {
    std::vector<std::string> lines;
    const auto bytes = read_bytes(key, rolled_back_manifests_value, RRF_RT_REG_MULTI_SZ, 64 * 1024);
    if (!bytes || !*bytes) return lines;
    const std::wstring text = wide_of_bytes(**bytes);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(L'\0', start), text.size());
        if (end > start) lines.push_back(narrow(std::wstring_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

Status add_rolled_back_manifest(const std::wstring& key, const std::string& sha256, const std::string& version) {
    std::vector<std::string> lines = read_rolled_back_manifests(key);
    const std::string line = sha256 + " " + version;
    for (const auto& existing : lines) {
        if (existing == line) return ok();
    }
    lines.push_back(line);
    if (lines.size() > max_rolled_back_manifests) lines.erase(lines.begin(), lines.end() - max_rolled_back_manifests);
    std::wstring text;
    for (const auto& entry : lines) text += widen(entry) + L'\0';
    text += L'\0';
    return set_flushed(key, rolled_back_manifests_value, REG_MULTI_SZ, text.data(), text.size() * sizeof(wchar_t));
}

std::optional<std::string> read_last_rollback(const std::wstring& key) {
    const auto bytes = read_bytes(key, last_rollback_value, RRF_RT_REG_SZ, 16 * 1024);
    if (!bytes || !*bytes) return std::nullopt;
    std::wstring text = wide_of_bytes(**bytes);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return narrow(text);
}

Status write_last_rollback(const std::wstring& key, const std::string& line) {
    const std::wstring text = widen(line);
    return set_flushed(key, last_rollback_value, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

}  // namespace kv
