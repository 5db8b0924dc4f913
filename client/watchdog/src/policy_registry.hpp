#pragma once
// The registry side of the Task Manager policy: the value under a user's policy key and the
// journal under the product's own key, both in HKEY_CURRENT_USER here. The service, which may
// write a user's policies under HKEY_USERS, can supply stores of its own.
#include <windows.h>

#include "policy_journal.hpp"

namespace kv {

inline constexpr wchar_t watchdog_settings_key[] = L"Software\\Kestrivon\\Watchdog";
inline constexpr wchar_t task_manager_journal_value[] = L"DisableTaskMgrPrior";
// A journal holds a prior value of up to policy_data_limit bytes and a short header.
inline constexpr std::size_t policy_journal_limit = policy_data_limit + 16;

// One value of one key below a root; the key is created for a write.
class RegistryPolicyValue final : public PolicyValueStore {
public:
    // A value of more than `limit` bytes is an error when read.
    RegistryPolicyValue(HKEY root, const wchar_t* key, const wchar_t* value, std::size_t limit = policy_data_limit)
        : root_(root), key_(key), value_(value), limit_(limit) {}
    Result<std::optional<RegistryData>> read() override;
    Status write(const RegistryData& data) override;
    Status remove() override;

private:
    HKEY root_;
    const wchar_t* key_;
    const wchar_t* value_;
    std::size_t limit_;
};

// The journal as one REG_BINARY value.
class RegistryPolicyJournal final : public PolicyJournalStore {
public:
    RegistryPolicyJournal(HKEY root, const wchar_t* key, const wchar_t* value) : store_(root, key, value, policy_journal_limit) {}
    Result<std::optional<std::vector<std::uint8_t>>> load() override;
    Status save(const std::vector<std::uint8_t>& bytes) override;
    Status clear() override;

private:
    RegistryPolicyValue store_;
};

// WM_SETTINGCHANGE "Policy" to every top-level window; a hung one is not waited for.
void announce_policy_change();

}  // namespace kv
