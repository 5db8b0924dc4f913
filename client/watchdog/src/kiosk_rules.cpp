#include "kiosk_rules.hpp"

#include <algorithm>

namespace kv {

bool session_really_ends(bool end_session, bool shutting_down) { return end_session && shutting_down; }

std::wstring watchdog_thread_sddl(const std::wstring& user_sid) {
    // Deny entries first: they win over the allow entries after them. THREAD_ALL_ACCESS is
    // spelled out, as generic rights are not mapped everywhere.
    return L"D:(D;;0xc0433;;;" + user_sid + L")(D;;WDWO;;;OW)(A;;0x1fffff;;;SY)(A;;0x1fffff;;;BA)(A;;0x1fffff;;;" + user_sid + L")";
}

HookRearm decide_hook_rearm(bool lock_on, bool thread_started, bool thread_ended) {
    if (!lock_on) return HookRearm::none;
    if (thread_started) return thread_ended ? HookRearm::restart_stale : HookRearm::none;
    return HookRearm::restart;
}

TaskbarPlan plan_taskbars(const std::vector<TaskbarWindow>& present, const std::vector<std::uintptr_t>& remembered) {
    TaskbarPlan plan;
    for (const std::uintptr_t id : remembered) {
        const bool exists = std::any_of(present.begin(), present.end(), [&](const TaskbarWindow& window) { return window.id == id; });
        if (exists) plan.remembered.push_back(id);
    }
    for (const TaskbarWindow& window : present) {
        if (!window.visible) continue;
        plan.hide.push_back(window.id);
        if (std::find(plan.remembered.begin(), plan.remembered.end(), window.id) == plan.remembered.end()) {
            plan.remembered.push_back(window.id);
        }
    }
    return plan;
}

}  // namespace kv
