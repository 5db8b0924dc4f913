#include "kiosk_rules.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(KioskRules, OnlyARealSessionEndLiftsTheLockDown) {
    struct Case {
        const char* name;
        bool end_session, shutting_down, ends;
    };
    const Case cases[] = {
        {"the end was cancelled", false, false, false},
        {"cancelled while Windows still says shutting down", false, true, false},
        {"TRUE sent by a program while nothing shuts down", true, false, false},
        {"Windows really ends the session", true, true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(session_really_ends(c.end_session, c.shutting_down), c.ends) << c.name;
}

TEST(KioskRules, ThreadDescriptorDeniesTheAccountFirst) {
    EXPECT_EQ(watchdog_thread_sddl(L"S-1-5-21-1-2-3-1001"),
              L"D:(D;;0xc0433;;;S-1-5-21-1-2-3-1001)(D;;WDWO;;;OW)(A;;0x1fffff;;;SY)(A;;0x1fffff;;;BA)"
              L"(A;;0x1fffff;;;S-1-5-21-1-2-3-1001)");
    // terminate 0x1, suspend/resume 0x2, set context 0x10, set information 0x20 and 0x400, WRITE_DAC, WRITE_OWNER.
    EXPECT_EQ(thread_rights_denied_to_user, 0x1u | 0x2u | 0x10u | 0x20u | 0x400u | 0x40000u | 0x80000u);
}

TEST(KioskRules, AHookThreadThatEndedWhileALockIsOnComesBack) {
    struct Case {
        const char* name;
        bool lock_on, started, ended;
        HookRearm expected;
    };
    const Case cases[] = {
        {"no lock: nothing, whatever the thread does", false, false, true, HookRearm::none},
        {"no lock, thread running", false, true, false, HookRearm::none},
        {"running", true, true, false, HookRearm::none},
        {"failed install ended it", true, false, true, HookRearm::restart},
        {"never started (a start that failed)", true, false, false, HookRearm::restart},
        {"ended from outside, its switch still set", true, true, true, HookRearm::restart_stale},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_hook_rearm(c.lock_on, c.started, c.ended), c.expected) << c.name;
}

TEST(KioskRules, TaskbarsHiddenAndOnlyTheVisibleOnesRemembered) {
    struct Case {
        const char* name;
        std::vector<TaskbarWindow> present;
        std::vector<std::uintptr_t> remembered;
        std::vector<std::uintptr_t> hide, remembered_after;
    };
    const Case cases[] = {
        {"no taskbar", {}, {}, {}, {}},
        {"primary and two secondaries, one already hidden", {{1, true}, {2, true}, {3, false}}, {}, {1, 2}, {1, 2}},
        {"all hidden by us: nothing to do", {{1, false}, {2, false}, {3, false}}, {1, 2}, {}, {1, 2}},
        {"one shown again: hidden again, remembered once", {{1, false}, {2, true}, {3, false}}, {1, 2}, {2}, {1, 2}},
        {"Explorer restarted: the old ones gone, new ones visible", {{7, true}, {8, true}}, {1, 2}, {7, 8}, {7, 8}},
        {"a hidden one shown by someone else is hidden and remembered", {{1, false}, {3, true}}, {1}, {3}, {1, 3}},
    };
    for (const auto& c : cases) {
        const TaskbarPlan plan = plan_taskbars(c.present, c.remembered);
        EXPECT_EQ(plan.hide, c.hide) << c.name;
        EXPECT_EQ(plan.remembered, c.remembered_after) << c.name;
    }
}

}  // namespace
}  // namespace kv
