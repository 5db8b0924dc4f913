#include "kiosk_policies.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include "kiosk_state_wire.hpp"
#include "log_output.hpp"
#include "policy_journal.hpp"
#include "policy_registry.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

// The service looks at the pipe about once a second; it gets this long to write the values.
constexpr ULONGLONG service_write_wait_ms = 10000;
constexpr ULONGLONG confirm_check_ms = 250;

std::atomic<HANDLE> state_link{nullptr};

struct PendingConfirmation {
    bool on = false;
    ULONGLONG deadline = 0;
    ULONGLONG last_check = 0;
};
std::optional<PendingConfirmation>& pending() {
    static auto* value = new std::optional<PendingConfirmation>;  // used by detached threads until the process ends
    return *value;
}

bool announce_due = false;  // under the caller's lock

// The user's values only: a watchdog runs as the customer, who may not write HKLM.
KioskPolicySet& standalone_policies() {
    static auto* set = [] {
        auto* policies = new KioskPolicySet;
        for (const KioskPolicySpec& spec : kiosk_policy_specs) {
            if (spec.hive != PolicyHive::user) continue;
            const std::wstring value = widen(spec.value);
            const bool task_manager = spec.value == "DisableTaskMgr";
            policies->add(std::make_unique<RegistryPolicyValue>(HKEY_CURRENT_USER, widen(spec.key), value),
                          std::make_unique<RegistryPolicyJournal>(HKEY_CURRENT_USER, watchdog_settings_key, policy_journal_value_name(value)),
                          policy_on_data(), task_manager ? task_manager_wording() : policy_wording(spec.value), watchdog_log(),
                          [] { announce_due = true; });
        }
        return policies;
    }();
    return *set;
}

// How many of the user's kiosk values hold kiosk mode's data now, and how many there are.
std::pair<std::size_t, std::size_t> user_values_set() {
    std::size_t set = 0, total = 0;
    for (const KioskPolicySpec& spec : kiosk_policy_specs) {
        if (spec.hive != PolicyHive::user) continue;
        ++total;
        RegistryPolicyValue value(HKEY_CURRENT_USER, widen(spec.key), widen(spec.value));
        const auto current = value.read();
        if (current && *current == policy_on_data()) ++set;
    }
    return {set, total};
}

}  // namespace

void attach_kiosk_state_link(HANDLE heartbeat) { state_link.store(heartbeat); }

bool set_kiosk_policies(bool on) {
    const HANDLE link = state_link.load();
    if (link == nullptr) {
        announce_due = false;
        const std::size_t left = on ? standalone_policies().apply() : standalone_policies().restore();
        if (left > 0) {
            write_watchdog_line(LogStream::err, std::to_string(left) + (on ? " kiosk policies not set" : " kiosk policies not restored"));
        }
        return announce_due;
    }
    const char state = on ? kiosk_on_byte : kiosk_off_byte;
    DWORD written = 0;
    // One byte: a write never interleaves with the beat thread's.
    if (!WriteFile(link, &state, 1, &written, nullptr) || written != 1) {
        write_watchdog_line(LogStream::err, std::string("Cannot tell the service kiosk mode is ") + (on ? "on" : "off") + ": " +
                                                last_error_text());
        pending().reset();
        return false;
    }
    const ULONGLONG now = GetTickCount64();
    pending() = PendingConfirmation{on, now + service_write_wait_ms, 0};
    return false;
}

bool confirm_kiosk_policies(ULONGLONG now_ms) {
    auto& wait = pending();
    if (!wait || now_ms - wait->last_check < confirm_check_ms) return false;
    wait->last_check = now_ms;
    const auto [set, total] = user_values_set();
    if (wait->on && set == total) {
        write_watchdog_line(LogStream::out, "Kiosk policies set by the service");
        wait.reset();
        return true;
    }
    // An administrator's own values may stay set, so "off" is seen as any value given back.
    if (!wait->on && set < total) {
        write_watchdog_line(LogStream::out, "Kiosk policies lifted by the service");
        wait.reset();
        return true;
    }
    if (now_ms < wait->deadline) return false;
    if (wait->on) {
        write_watchdog_line(LogStream::err, "Kiosk policies not set by the service: " + std::to_string(set) + " of " +
                                                std::to_string(total) + " in place");
    }
    // Whatever did change is announced: an administrator's own values may have stayed set.
    wait.reset();
    return true;
}

}  // namespace kv
