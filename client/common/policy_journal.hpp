#pragma once
// The policy values that kiosk mode sets, and the journal of what was there before each, so
// that lifting kiosk mode puts back exactly that (an administrator's own DisableTaskMgr stays).
// Pure: the registry sits behind the two store interfaces.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log_stream.hpp"
#include "result.hpp"

namespace kv {

// A registry value: its type (REG_DWORD is 4) and its bytes.
struct RegistryData {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const RegistryData&) const = default;
};

// What a value was before kiosk mode touched it: empty when it did not exist.
using PriorValue = std::optional<RegistryData>;

// A larger value is refused rather than recorded in part.
inline constexpr std::size_t policy_data_limit = 4096;

inline constexpr std::uint32_t registry_dword_type = 4;
// DisableTaskMgr = REG_DWORD 1.
RegistryData task_manager_disabled_data();

// Journal bytes: "KVJ1", then 0 (the value was absent) or 1, the type (4 bytes, little-endian)
// and the data.
std::vector<std::uint8_t> encode_prior(const PriorValue& prior);
Result<PriorValue> decode_prior(std::span<const std::uint8_t> bytes);

// The prior state to keep when kiosk mode is switched on: a journal left by an earlier run
// counts while the value still holds our data (that run set it); otherwise what is there now.
PriorValue choose_prior(const std::optional<RegistryData>& current, const std::optional<PriorValue>& journal, const RegistryData& ours);

enum class RestoreAction {
    nothing,          // the value already is what it was before
    put_back,         // write the prior data, or delete the value when it was absent
    changed_by_other  // someone else changed the value meanwhile: theirs stands
};
RestoreAction plan_restore(const PriorValue& prior, const std::optional<RegistryData>& current, const RegistryData& ours);

// Every kiosk value is this REG_DWORD 1.
inline RegistryData policy_on_data() { return task_manager_disabled_data(); }

// Where a kiosk value lives: the signed-in user's hive, or the machine's.
enum class PolicyHive { user, machine };

struct KioskPolicySpec {
    PolicyHive hive;
    std::string_view key;    // below the hive's root
    std::string_view value;  // also names its journal entry
};

inline constexpr std::string_view user_system_policies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr std::string_view user_explorer_policies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
inline constexpr std::string_view machine_system_policies = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// DisableTaskMgr first: it is the one a watchdog without the service has always set.
inline constexpr KioskPolicySpec kiosk_policy_specs[] = {
    {PolicyHive::user, user_system_policies, "DisableTaskMgr"},
    {PolicyHive::user, user_system_policies, "DisableLockWorkstation"},
    {PolicyHive::user, user_system_policies, "DisableChangePassword"},
    {PolicyHive::user, user_explorer_policies, "NoLogoff"},
    {PolicyHive::user, user_explorer_policies, "NoClose"},
    {PolicyHive::machine, machine_system_policies, "HideFastUserSwitching"},
};

// The policy value itself (HKCU ...\Policies\System\DisableTaskMgr for a standalone watchdog).
class PolicyValueStore {
public:
    virtual ~PolicyValueStore() = default;
    virtual Result<std::optional<RegistryData>> read() = 0;
    virtual Status write(const RegistryData& data) = 0;
    virtual Status remove() = 0;
};

// Where the prior state survives a crash (the product's own key, never a policy key).
class PolicyJournalStore {
public:
    virtual ~PolicyJournalStore() = default;
    virtual Result<std::optional<std::vector<std::uint8_t>>> load() = 0;
    virtual Status save(const std::vector<std::uint8_t>& bytes) = 0;
    virtual Status clear() = 0;
};

// The lines one value is logged with.
struct PolicyWording {
    std::string subject;       // "Task Manager policy": the value and its journal in failure lines
    std::string set_line;      // "Task Manager disabled"
    std::string cleared_line;  // "Task Manager enabled"
    std::string set_failure;   // "Failed to disable Task Manager", followed by ": " and the reason
    std::string kept_line;     // "Task Manager stays disabled by an earlier policy"
};
PolicyWording task_manager_wording();
// "{name} policy", "{name} set", "{name} restored", "Failed to set {name}", "{name} stays set
// by an earlier policy"; a non-empty `owner` is added as " for {owner}" to each.
PolicyWording policy_wording(std::string_view name, std::string_view owner = {});

// One policy value that kiosk mode holds. Not thread-safe: the caller serialises.
class KioskPolicyValue {
public:
    // `announce` tells running programs that a policy changed.
    KioskPolicyValue(PolicyValueStore& value, PolicyJournalStore& journal, RegistryData ours, PolicyWording wording, StreamLog log,
                     std::function<void()> announce);

    // Kiosk mode on: record the prior state, then write our data. A failure leaves the value
    // and the journal as they were. True when the value holds our data afterwards.
    bool apply();
    // Kiosk mode off: put back the recorded prior state, if there is one. True when nothing is
    // left to put back; false keeps the record for the next try.
    bool restore();

private:
    // Empty when nothing is recorded; `unreadable` when the journal could not be read.
    std::optional<PriorValue> recorded_prior(bool& unreadable);

    PolicyValueStore& value_;
    PolicyJournalStore& journal_;
    RegistryData ours_;
    PolicyWording wording_;
    StreamLog log_;
    std::function<void()> announce_;
    std::optional<PriorValue> prior_;  // set while kiosk mode holds the value
};

// The Task Manager policy with its own lines, as a watchdog has always logged it.
class TaskManagerPolicy : public KioskPolicyValue {
public:
    TaskManagerPolicy(PolicyValueStore& value, PolicyJournalStore& journal, StreamLog log, std::function<void()> announce)
        : KioskPolicyValue(value, journal, task_manager_disabled_data(), task_manager_wording(), std::move(log), std::move(announce)) {}
    void disable() { (void)apply(); }
};

// Several values switched together, each with its own journal entry; one that cannot be set
// does not hold back the others, and each is put back on its own.
class KioskPolicySet {
public:
    void add(std::unique_ptr<PolicyValueStore> value, std::unique_ptr<PolicyJournalStore> journal, RegistryData ours,
             PolicyWording wording, StreamLog log, std::function<void()> announce);
    // How many values could not be set.
    std::size_t apply();
    // How many values are still to be put back.
    std::size_t restore();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::unique_ptr<PolicyValueStore> value;
        std::unique_ptr<PolicyJournalStore> journal;
        std::unique_ptr<KioskPolicyValue> policy;
    };
    std::vector<Entry> entries_;
};

}  // namespace kv
