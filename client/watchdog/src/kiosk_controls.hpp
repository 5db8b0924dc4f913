#pragma once
// Kiosk mode (taskbars hidden, Task Manager disabled, accessibility shortcuts off, escape keys
// swallowed) and the lighter Windows-key guard. Safe to call from the pipe thread and the main
// thread.
#include <windows.h>

namespace kv {

inline constexpr wchar_t task_manager_policy_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr wchar_t task_manager_policy_value[] = L"DisableTaskMgr";
inline constexpr wchar_t primary_taskbar_class[] = L"Shell_TrayWnd";
inline constexpr wchar_t secondary_taskbar_class[] = L"Shell_SecondaryTrayWnd";

void activate_kiosk();
void deactivate_kiosk();
void enable_win_key_guard();
void disable_win_key_guard();

// Everything back as it was: taskbars shown, policy and shortcuts put back, the hook thread
// asked to stop. Only for the program's exit and a real end of the session.
void kiosk_teardown();

// Puts back whatever of the lock-down has gone while a switch is on: used when the session
// goes on after all, and when Explorer announces a new taskbar.
void reassert_kiosk();

// Called on every pass of the main loop: hides a taskbar that shows again and restarts a
// keyboard hook thread that has ended, at a modest rate; never blocks.
void kiosk_maintenance();

bool kiosk_active();

// The low-level hook's procedure, exposed for the tests.
LRESULT CALLBACK keyboard_hook_procedure(int code, WPARAM message, LPARAM event);

}  // namespace kv
