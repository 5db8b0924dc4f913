#include "kiosk_policy_registry.hpp"

#include <sddl.h>

#include "policy_registry.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

// A SID as text is "S-" and digits and dashes; anything else must never become a key path.
bool plausible_sid(std::string_view sid) {
    if (sid.size() < 3 || sid.size() > 184 || !sid.starts_with("S-")) return false;
    for (const char c : sid.substr(2)) {
        if ((c < '0' || c > '9') && c != '-') return false;
    }
    return true;
}

std::wstring journal_key_of(const std::string& sid) { return std::wstring(kiosk_policy_journal_key) + L"\\" + widen(sid); }

// A value in a user's hive. After a sign-out Windows unloads the hive, and a missing value would
// then look "absent": that must not count as restored, so an unloaded hive is an error and the
// journal waits for the user's next sign-in.
class UserHiveValue final : public PolicyValueStore {
public:
    UserHiveValue(std::wstring sid, const std::wstring& key, std::wstring value)
        : sid_(std::move(sid)), value_(HKEY_USERS, sid_ + L"\\" + key, std::move(value)) {}
    Result<std::optional<RegistryData>> read() override {
        if (Status loaded = hive_loaded(); !loaded) return fail(loaded.error());
        return value_.read();
    }
    Status write(const RegistryData& data) override {
        if (Status loaded = hive_loaded(); !loaded) return loaded;
        return value_.write(data);
    }
    Status remove() override {
        if (Status loaded = hive_loaded(); !loaded) return loaded;
        return value_.remove();
    }

private:
    Status hive_loaded() const {
        UniqueRegistryKey hive;
        const LSTATUS opened = RegOpenKeyExW(HKEY_USERS, sid_.c_str(), 0, KEY_QUERY_VALUE, hive.put());
        if (opened == ERROR_FILE_NOT_FOUND) return fail("the user's registry hive is not loaded");
        if (opened != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(opened)));
        return ok();
    }

    std::wstring sid_;
    RegistryPolicyValue value_;
};

}  // namespace

KioskPolicySet RegistryKioskPolicies::policies_for(const std::string& sid, const StreamLog& log) {
    KioskPolicySet policies;
    if (!plausible_sid(sid)) {
        log(LogStream::err, "kiosk policies skipped: not a SID: " + sid);
        return policies;
    }
    for (const KioskPolicySpec& spec : kiosk_policy_specs) {
        const std::wstring value = widen(spec.value);
        std::unique_ptr<PolicyValueStore> store;
        if (spec.hive == PolicyHive::user) {
            store = std::make_unique<UserHiveValue>(widen(sid), widen(spec.key), value);
        } else {
            store = std::make_unique<RegistryPolicyValue>(HKEY_LOCAL_MACHINE, widen(spec.key), value);
        }
        policies.add(std::move(store), std::make_unique<RegistryPolicyJournal>(HKEY_LOCAL_MACHINE, journal_key_of(sid), policy_journal_value_name(value)),
                     policy_on_data(), service_policy_wording(spec.value, sid), log, [] {});
    }
    return policies;
}

Result<std::vector<std::string>> RegistryKioskPolicies::journaled_users() {
    std::vector<std::string> users;
    UniqueRegistryKey key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kiosk_policy_journal_key, 0, KEY_ENUMERATE_SUB_KEYS, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) return users;
    if (opened != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(opened)));
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS listed = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) break;
        if (listed == ERROR_MORE_DATA) continue;  // no SID is that long
        if (listed != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(listed)));
        const std::string sid = narrow(std::wstring_view(name, length));
        if (plausible_sid(sid)) users.push_back(sid);
    }
    return users;
}

Status RegistryKioskPolicies::forget(const std::string& sid) {
    if (!plausible_sid(sid)) return fail("not a SID: " + sid);
    // Called only once every value is back, so nothing of worth goes with the key.
    const LSTATUS deleted = RegDeleteKeyW(HKEY_LOCAL_MACHINE, journal_key_of(sid).c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return fail(system_error_text(static_cast<DWORD>(deleted)));
    return ok();
}

Result<std::optional<std::string>> RegistryKioskPolicies::load_locked_logon() {
    auto stored = RegistryPolicyValue(HKEY_LOCAL_MACHINE, kiosk_policy_journal_key, kiosk_locked_logon_value, 512).read();
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<std::string>{};
    if ((*stored)->type != REG_BINARY) return fail("not a binary value");
    return std::optional<std::string>{std::string((*stored)->bytes.begin(), (*stored)->bytes.end())};
}

Status RegistryKioskPolicies::save_locked_logon(const std::optional<std::string>& text) {
    RegistryPolicyValue store(HKEY_LOCAL_MACHINE, kiosk_policy_journal_key, kiosk_locked_logon_value, 512);
    if (!text) return store.remove();
    return store.write(RegistryData{REG_BINARY, std::vector<std::uint8_t>(text->begin(), text->end())});
}

Result<KioskUser> kiosk_user_of(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return fail("TokenUser size query failed: " + last_error_text());
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return fail("GetTokenInformation failed: " + last_error_text());
    UniqueLocalMemory text;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, reinterpret_cast<LPWSTR*>(text.put()))) {
        return fail("ConvertSidToStringSid failed: " + last_error_text());
    }
    TOKEN_STATISTICS statistics{};
    if (!GetTokenInformation(token, TokenStatistics, &statistics, sizeof(statistics), &size)) {
        return fail("GetTokenInformation failed: " + last_error_text());
    }
    KioskUser user;
    user.sid = narrow(static_cast<const wchar_t*>(text.get()));
    user.logon_id = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(statistics.AuthenticationId.HighPart)) << 32) |
                    statistics.AuthenticationId.LowPart;
    return user;
}

}  // namespace kv
