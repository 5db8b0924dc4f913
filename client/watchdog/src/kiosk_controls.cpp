#include "kiosk_controls.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "accessibility_settings.hpp"
#include "hotkey_lock.hpp"
#include "key_filter.hpp"
#include "kiosk_policies.hpp"
#include "kiosk_rules.hpp"
#include "log_output.hpp"
#include "policy_registry.hpp"
#include "program_control.hpp"
#include "protected_thread.hpp"
#include "unique_resource.hpp"
#include "win_error.hpp"

namespace kv {
namespace {

// Switches the hook procedure reads: atomics only, it must never wait.
std::atomic<bool> kiosk_on{false};
std::atomic<bool> win_key_guard_on{false};
std::atomic<bool> ctrl_down{false};
std::atomic<bool> shift_down{false};
std::atomic<bool> alt_down{false};
std::atomic<bool> hook_thread_started{false};
std::atomic<HHOOK> hook{nullptr};
std::atomic<DWORD> hook_thread_id{0};

// The hook thread re-installs its hook this often: Windows drops a hook that once missed its
// time-out without telling anyone, and a fresh hook is also first in the chain again.
constexpr UINT hook_refresh_ms = 30000;
constexpr ULONGLONG taskbar_check_ms = 250;
constexpr ULONGLONG hook_check_ms = 1000;

// Serialises the operations below (never the hook procedure).
std::mutex& kiosk_lock() {
    static auto* lock = new std::mutex;  // used by detached threads until the process ends
    return *lock;
}

// Signalled when the watchdog itself wants the hook thread to end; an unrequested WM_QUIT,
// which any program in the session can post, does not end it.
HANDLE hook_stop_event() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // lives as long as the process
    return event;
}
UniqueHandle& hook_thread_handle() {
    static auto* handle = new UniqueHandle;
    return *handle;
}

std::atomic<bool> policy_changed{false};

// Under kiosk_lock. The broadcast waits for other programs' windows, so it is sent after the
// lock is let go.
void set_policies(bool on) {
    if (set_kiosk_policies(on)) policy_changed.store(true);
}

void announce_pending_policy_change() {
    if (policy_changed.exchange(false)) announce_policy_change();
}

HotkeyLock& hotkey_lock() {
    static auto* features = new SystemAccessibilityFeatures;
    static auto* lock = new HotkeyLock(*features, watchdog_log());
    return *lock;
}

// Taskbars that were visible when kiosk mode hid them: only these are shown again. Under
// kiosk_lock.
std::vector<std::uintptr_t>& remembered_taskbars() {
    static auto* remembered = new std::vector<std::uintptr_t>;  // used by detached threads until the process ends
    return *remembered;
}

std::vector<TaskbarWindow> present_taskbars() {
    std::vector<TaskbarWindow> present;
    const HWND desktop = GetDesktopWindow();
    for (const wchar_t* window_class : {primary_taskbar_class, secondary_taskbar_class}) {
        for (HWND window = FindWindowExW(nullptr, nullptr, window_class, nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, window_class, nullptr)) {
            // Wine also finds message-only windows this way; a taskbar is top-level.
            if (GetAncestor(window, GA_PARENT) != desktop) continue;
            present.push_back({reinterpret_cast<std::uintptr_t>(window), IsWindowVisible(window) != FALSE});
        }
    }
    return present;
}

// Returns how many were hidden. Asynchronous: a hung Explorer must not hold up this thread.
std::size_t hide_taskbars() {
    const TaskbarPlan plan = plan_taskbars(present_taskbars(), remembered_taskbars());
    remembered_taskbars() = plan.remembered;
    for (const std::uintptr_t window : plan.hide) ShowWindowAsync(reinterpret_cast<HWND>(window), SW_HIDE);
    return plan.hide.size();
}

void show_taskbars() {
    bool shown = false;
    for (const std::uintptr_t id : remembered_taskbars()) {
        const HWND window = reinterpret_cast<HWND>(id);
        if (!IsWindow(window)) continue;
        ShowWindowAsync(window, SW_SHOW);
        shown = true;
    }
    remembered_taskbars().clear();
    if (shown) write_watchdog_line(LogStream::out, "Taskbar shown");
}

void release_modifiers() {
    ctrl_down.store(false);
    shift_down.store(false);
    alt_down.store(false);
}

void run_hook_thread() {
    const HHOOK installed = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_procedure, nullptr, 0);
    if (installed == nullptr) {
        write_watchdog_line(LogStream::err, "Failed to install keyboard hook");
        hook_thread_started.store(false);
        return;
    }
    hook.store(installed);
    hook_thread_id.store(GetCurrentThreadId());
    write_watchdog_line(LogStream::out, "Keyboard hook installed (dedicated message-loop thread)");
    const UINT_PTR refresh = SetTimer(nullptr, 0, hook_refresh_ms, nullptr);
    bool quit_reported = false;
    // Windows calls the hook procedure through this thread's message loop.
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (WaitForSingleObject(hook_stop_event(), 0) == WAIT_OBJECT_0) break;
        if (got == -1) {
            write_watchdog_line(LogStream::err, "Keyboard hook message loop failed: " + last_error_text());
            break;
        }
        if (got == 0) {
            // Anyone may post WM_QUIT to this thread; only the stop event ends it.
            if (!quit_reported) write_watchdog_line(LogStream::err, "Ignored a WM_QUIT the watchdog did not send to its keyboard hook");
            quit_reported = true;
            continue;
        }
        if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == refresh && refresh != 0) {
            if (const HHOOK fresh = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_procedure, nullptr, 0)) {
                if (const HHOOK old = hook.exchange(fresh)) UnhookWindowsHookEx(old);
            }
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (refresh != 0) KillTimer(nullptr, refresh);
    if (const HHOOK removed = hook.exchange(nullptr)) UnhookWindowsHookEx(removed);
    hook_thread_id.store(0);
    hook_thread_started.store(false);
    write_watchdog_line(LogStream::out, "Keyboard hook removed (thread exit)");
}

// Under kiosk_lock.
void lift_kiosk_locked() {
    show_taskbars();
    set_policies(false);
    hotkey_lock().unlock();
    write_watchdog_line(LogStream::out, "Kiosk mode DEACTIVATED");
}

// Under kiosk_lock.
void start_keyboard_hook() {
    bool expected = false;
    if (!hook_thread_started.compare_exchange_strong(expected, true)) return;
    ResetEvent(hook_stop_event());
    auto thread = start_protected_thread(run_hook_thread);
    if (!thread) {
        // Fatal, as for every thread; the lock is held, so the lift happens here.
        write_watchdog_line(LogStream::err, "Cannot start a thread: " + thread.error());
        win_key_guard_on.store(false);
        kiosk_on.store(false);
        lift_kiosk_locked();
        ExitProcess(0);
    }
    hook_thread_handle() = std::move(*thread);
}

// Under kiosk_lock.
void stop_keyboard_hook() {
    const DWORD thread = hook_thread_id.load();
    if (thread == 0) return;
    SetEvent(hook_stop_event());
    PostThreadMessageW(thread, WM_NULL, 0, 0);  // wakes the loop, which then sees the event
    write_watchdog_line(LogStream::out, "Keyboard hook removal requested");
}

// Under kiosk_lock: a hook thread that ended (or was ended) while a switch is on comes back.
void rearm_keyboard_hook() {
    UniqueHandle& thread = hook_thread_handle();
    const bool ended = thread && WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
    const HookRearm action = decide_hook_rearm(kiosk_on.load() || win_key_guard_on.load(), hook_thread_started.load(), ended);
    if (action == HookRearm::none) return;
    if (action == HookRearm::restart_stale) {
        // Ended without passing its own exit: the switches and the handle are stale.
        hook.store(nullptr);
        hook_thread_id.store(0);
        hook_thread_started.store(false);
    }
    thread.reset();
    write_watchdog_line(LogStream::err, "Keyboard hook thread has ended while a lock is on; installing the hook again");
    release_modifiers();
    start_keyboard_hook();
}

// Main thread. The broadcast runs on a thread of its own: it may wait for hung windows, and
// the main loop's turns are what the heartbeat proves.
void confirm_service_policies(ULONGLONG now) {
    {
        std::unique_lock lock(kiosk_lock(), std::try_to_lock);
        if (!lock.owns_lock() || !confirm_kiosk_policies(now)) return;
    }
    start_detached_thread([] { announce_policy_change(); });
}

}  // namespace

LRESULT CALLBACK keyboard_hook_procedure(int code, WPARAM message, LPARAM event) {
    if (code < 0) return CallNextHookEx(nullptr, code, message, event);
    const KeySwitches switches{kiosk_on.load(), win_key_guard_on.load(), ctrl_down.load(), shift_down.load(), alt_down.load()};
    if (!switches.kiosk_active && !switches.win_key_guard) return CallNextHookEx(nullptr, code, message, event);
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(event);
    const KeyVerdict verdict =
        filter_key(switches, key->vkCode, static_cast<std::uint32_t>(message), (key->flags & LLKHF_ALTDOWN) != 0);
    // Only a modifier event writes its modifier, so a concurrent activation's reset stands.
    if (key->vkCode == VK_LSHIFT || key->vkCode == VK_RSHIFT) shift_down.store(verdict.shift_down);
    if (key->vkCode == VK_LCONTROL || key->vkCode == VK_RCONTROL) ctrl_down.store(verdict.ctrl_down);
    if (is_alt_key(key->vkCode)) alt_down.store(verdict.alt_down);
    if (verdict.swallow) return 1;
    return CallNextHookEx(nullptr, code, message, event);
}

bool kiosk_active() { return kiosk_on.load(); }

void activate_kiosk() {
    {
        const std::lock_guard lock(kiosk_lock());
        release_modifiers();
        kiosk_on.store(true);
        if (hide_taskbars() > 0) write_watchdog_line(LogStream::out, "Taskbar hidden");
        start_keyboard_hook();
        set_policies(true);
        hotkey_lock().lock();
        write_watchdog_line(LogStream::out, "Kiosk mode ACTIVATED");
    }
    announce_pending_policy_change();
}

void deactivate_kiosk() {
    {
        const std::lock_guard lock(kiosk_lock());
        kiosk_on.store(false);
        lift_kiosk_locked();
    }
    announce_pending_policy_change();
}

void enable_win_key_guard() {
    const std::lock_guard lock(kiosk_lock());
    release_modifiers();
    start_keyboard_hook();
    win_key_guard_on.store(true);
}

void disable_win_key_guard() { win_key_guard_on.store(false); }

void kiosk_teardown() {
    {
        const std::lock_guard lock(kiosk_lock());
        win_key_guard_on.store(false);
        kiosk_on.store(false);
        lift_kiosk_locked();
        stop_keyboard_hook();
    }
    announce_pending_policy_change();
}

void reassert_kiosk() {
    {
        const std::lock_guard lock(kiosk_lock());
        if (kiosk_on.load()) {
            if (hide_taskbars() > 0) write_watchdog_line(LogStream::out, "Taskbar hidden");
            set_policies(true);
            hotkey_lock().lock();
        }
        rearm_keyboard_hook();
    }
    announce_pending_policy_change();
}

void kiosk_maintenance() {
    static ULONGLONG last_taskbar_check = 0, last_hook_check = 0;  // main thread only
    const ULONGLONG now = GetTickCount64();
    confirm_service_policies(now);
    if (!kiosk_on.load() && !win_key_guard_on.load()) return;
    const bool taskbars_due = now - last_taskbar_check >= taskbar_check_ms;
    const bool hook_due = now - last_hook_check >= hook_check_ms;
    if (!taskbars_due && !hook_due) return;
    // The main loop never waits: an operation under way on the pipe thread wins this pass.
    std::unique_lock lock(kiosk_lock(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (taskbars_due) {
        last_taskbar_check = now;
        if (kiosk_on.load() && hide_taskbars() > 0) write_watchdog_line(LogStream::out, "Taskbar hidden again");
    }
    if (hook_due) {
        last_hook_check = now;
        rearm_keyboard_hook();
    }
}

}  // namespace kv
