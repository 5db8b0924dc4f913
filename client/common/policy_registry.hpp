#pragma once
// The registry side of the kiosk policies: a value under a policy key and its journal under
// the product's own key. A watchdog without the service uses HKEY_CURRENT_USER for both; the
// service writes a user's policies under HKEY_USERS\<SID> and keeps the journal in HKLM.
#include <windows.h>

#include <string>

#include "policy_journal.hpp"

namespace kv {

inline constexpr wchar_t watchdog_settings_key[] = L"Software\\Kestrivon\\Watchdog";
inline constexpr wchar_t task_manager_journal_value[] = L"DisableTaskMgrPrior";
// The journal entry of a kiosk value: "{value}Prior", as DisableTaskMgrPrior.
std::wstring policy_journal_value_name(std::wstring_view value);
// A journal holds a prior value of up to policy_data_limit bytes and a short header.
inline constexpr std::size_t policy_journal_limit = policy_data_limit + 16;

// One value of one key below a root; the key is created for a write.
class RegistryPolicyValue final : public PolicyValueStore {
public:
    // A value of more than `limit` bytes is an error when read.
    RegistryPolicyValue(HKEY root, std::wstring key, std::wstring value, std::size_t limit = policy_data_limit)
        : root_(root), key_(std::move(key)), value_(std::move(value)), limit_(limit) {}
    Result<std::optional<RegistryData>> read() override;
    Status write(const RegistryData& data) override;
    Status remove() override;

private:
    HKEY root_;
    std::wstring key_;
    std::wstring value_;
    std::size_t limit_;
};

// The journal as one REG_BINARY value.
class RegistryPolicyJournal final : public PolicyJournalStore {
public:
    RegistryPolicyJournal(HKEY root, std::wstring key, std::wstring value)
        : store_(root, std::move(key), std::move(value), policy_journal_limit) {}
    Result<std::optional<std::vector<std::uint8_t>>> load() override;
    Status save(const std::vector<std::uint8_t>& bytes) override;
    Status clear() override;

private:
    RegistryPolicyValue store_;
};

// WM_SETTINGCHANGE "Policy" to every top-level window; a hung one is not waited for.
void announce_policy_change();

}  // namespace kv
