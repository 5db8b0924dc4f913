#include "policy_registry.hpp"

#include "unique_resource.hpp"
#include "win_error.hpp"

namespace kv {
namespace {

// Per window; the broadcast must not hold up the pipe thread or the main loop for long.
constexpr UINT announce_timeout_ms = 200;

}  // namespace

std::wstring policy_journal_value_name(std::wstring_view value) { return std::wstring(value) + L"Prior"; }

Result<std::optional<RegistryData>> RegistryPolicyValue::read() {
    UniqueRegistryKey key;
    const LSTATUS opened = RegOpenKeyExW(root_, key_.c_str(), 0, KEY_QUERY_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) return std::optional<RegistryData>{};
    if (opened != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(opened)));
    RegistryData data;
    data.bytes.resize(limit_);
    DWORD type = 0, size = static_cast<DWORD>(data.bytes.size());
    const LSTATUS queried = RegQueryValueExW(key.get(), value_.c_str(), nullptr, &type, data.bytes.data(), &size);
    if (queried == ERROR_FILE_NOT_FOUND) return std::optional<RegistryData>{};
    if (queried == ERROR_MORE_DATA) return fail("value larger than " + std::to_string(limit_) + " bytes");
    if (queried != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(queried)));
    data.type = type;
    data.bytes.resize(size);
    return std::optional<RegistryData>{std::move(data)};
}

Status RegistryPolicyValue::write(const RegistryData& data) {
    UniqueRegistryKey key;
    const LSTATUS created = RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(created)));
    const LSTATUS set = RegSetValueExW(key.get(), value_.c_str(), 0, data.type, data.bytes.data(), static_cast<DWORD>(data.bytes.size()));
    if (set != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(set)));
    return ok();
}

Status RegistryPolicyValue::remove() {
    UniqueRegistryKey key;
    const LSTATUS opened = RegOpenKeyExW(root_, key_.c_str(), 0, KEY_SET_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) return ok();
    if (opened != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(opened)));
    const LSTATUS deleted = RegDeleteValueW(key.get(), value_.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return fail(system_error_text(static_cast<DWORD>(deleted)));
    return ok();
}

Result<std::optional<std::vector<std::uint8_t>>> RegistryPolicyJournal::load() {
    auto stored = store_.read();
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>{std::move((*stored)->bytes)};
}

Status RegistryPolicyJournal::save(const std::vector<std::uint8_t>& bytes) { return store_.write(RegistryData{REG_BINARY, bytes}); }

Status RegistryPolicyJournal::clear() { return store_.remove(); }

void announce_policy_change() {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"), SMTO_ABORTIFHUNG, announce_timeout_ms,
                        &ignored);
}

}  // namespace kv
