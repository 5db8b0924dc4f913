#pragma once
// The Task Manager policy that kiosk mode sets, and the journal of what was there before, so
// that lifting kiosk mode puts back exactly that (an administrator's own DisableTaskMgr stays).
// Pure: the registry sits behind the two store interfaces.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.hpp"
#include "watchdog_log.hpp"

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

// Not thread-safe: the caller serialises.
class TaskManagerPolicy {
public:
    // `announce` tells running programs that a policy changed.
    TaskManagerPolicy(PolicyValueStore& value, PolicyJournalStore& journal, WatchdogLog log, std::function<void()> announce);

    // Kiosk mode on: record the prior state, then set DisableTaskMgr=1. A failure leaves the
    // value and the journal as they were.
    void disable();
    // Kiosk mode off: put back the recorded prior state, if there is one.
    void restore();

private:
    std::optional<PriorValue> recorded_prior();

    PolicyValueStore& value_;
    PolicyJournalStore& journal_;
    WatchdogLog log_;
    std::function<void()> announce_;
    std::optional<PriorValue> prior_;  // set while kiosk mode holds the value
};

}  // namespace kv
