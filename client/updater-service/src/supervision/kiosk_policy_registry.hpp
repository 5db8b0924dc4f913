#pragma once
// The registry behind the service's kiosk policies: a user's values under HKEY_USERS\<SID>,
// the machine's under HKLM, and the journal below the service's own HKLM key, where only
// administrators and SYSTEM may write.
#include <windows.h>

#include <string>

#include "kiosk_policy_keeper.hpp"
#include "unique_resource.hpp"

namespace kv {

// Below HKLM.
inline constexpr wchar_t kiosk_policy_journal_key[] = L"SOFTWARE\\Kestrivon\\ClientUpdater\\KioskPolicies";
// In that key: the logon session whose kiosk mode is on.
inline constexpr wchar_t kiosk_locked_logon_value[] = L"LockedLogon";

class RegistryKioskPolicies final : public KioskPolicyBackend {
public:
    KioskPolicySet policies_for(const std::string& sid, const StreamLog& log) override;
    Result<std::vector<std::string>> journaled_users() override;
    Status forget(const std::string& sid) override;
    Result<std::optional<std::string>> load_locked_logon() override;
    Status save_locked_logon(const std::optional<std::string>& text) override;
};

// The SID (as text) and logon session id of a user token opened with TOKEN_QUERY.
Result<KioskUser> kiosk_user_of(HANDLE token);

}  // namespace kv
