#pragma once
// Small decisions of kiosk mode that need no Windows.
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// WM_ENDSESSION also arrives (wParam FALSE) when a user cancelled the session end, and any
// program in the session can send it: only a real end (TRUE while Windows is shutting down,
// GetSystemMetrics(SM_SHUTTINGDOWN) non-zero) lifts the lock-down.
bool session_really_ends(bool end_session, bool shutting_down);

// Rights on the watchdog's threads denied to the signed-in account: THREAD_TERMINATE,
// THREAD_SUSPEND_RESUME, THREAD_SET_CONTEXT, THREAD_SET_INFORMATION,
// THREAD_SET_LIMITED_INFORMATION (a hook starved of time is dropped by Windows), WRITE_DAC,
// WRITE_OWNER.
inline constexpr std::uint32_t thread_rights_denied_to_user = 0x000C0433;

// The DACL every thread the watchdog starts gets: the account (given as a SID string) and the
// owner's implicit rights (OWNER RIGHTS) are denied the above; SYSTEM, administrators and the
// account keep the rest.
std::wstring watchdog_thread_sddl(const std::wstring& user_sid);

// What to do about the keyboard hook thread, checked while the main loop turns.
enum class HookRearm {
    none,             // no lock is on, or the thread runs
    restart,          // it ended through its own exit (a failed install): start another
    restart_stale     // it was ended from outside: its switches are stale, clear them first
};
// `thread_started`: the hook-thread-started switch; `thread_ended`: its handle is signalled
// (false when there is no handle).
HookRearm decide_hook_rearm(bool lock_on, bool thread_started, bool thread_ended);

// One taskbar window as seen now.
struct TaskbarWindow {
    std::uintptr_t id = 0;
    bool visible = false;
};

struct TaskbarPlan {
    std::vector<std::uintptr_t> hide;        // visible now: hide them
    std::vector<std::uintptr_t> remembered;  // every window to show again when kiosk mode ends
};

// While kiosk mode is on: every visible taskbar is hidden, and each one that was visible is
// remembered (once), so that only those are shown again. Windows that no longer exist are
// dropped from the remembered list.
TaskbarPlan plan_taskbars(const std::vector<TaskbarWindow>& present, const std::vector<std::uintptr_t>& remembered);

}  // namespace kv
