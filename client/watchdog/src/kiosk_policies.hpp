#pragma once
// Kiosk mode's policy values. A watchdog the service started asks the service to set them in
// the user's hive (a standard user may not write below Policies) by sending its kiosk state
// over the heartbeat pipe, then watches its own hive until they arrive and announces the
// change. A watchdog without the service sets the user's values in HKCU itself.
// Callers serialise set_kiosk_policies and confirm_kiosk_policies (the kiosk lock).
#include <windows.h>

namespace kv {

// Service-launched mode: kiosk state goes to the service over this pipe from now on.
void attach_kiosk_state_link(HANDLE heartbeat);

// Kiosk mode's policies on or off. Returns whether a policy change is to be announced now
// (standalone mode); the service's change is announced once it is seen.
bool set_kiosk_policies(bool on);

// Main loop: whether the service's change has arrived (or the wait is over), so the change
// is to be announced now. Reads a few registry values at most every 250 ms.
bool confirm_kiosk_policies(ULONGLONG now_ms);

}  // namespace kv
