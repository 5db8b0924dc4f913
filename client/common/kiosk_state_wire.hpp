#pragma once
// The kiosk state a service-launched watchdog sends over its heartbeat pipe. The pipe's write
// end exists only in the watchdog the service started, so the customer cannot forge a state.
// Every byte still counts as a beat; "K" and "k" also say kiosk mode is on or off.
#include <optional>
#include <string_view>

namespace kv {

inline constexpr char kiosk_on_byte = 'K';
inline constexpr char kiosk_off_byte = 'k';

// On the command line of a watchdog that replaces one whose kiosk mode was on in the same
// logon session: it starts locked down.
inline constexpr std::string_view kiosk_resume_argument = "--kiosk-resume";

// The state the last "K" or "k" among `bytes` reports; empty when there is none.
std::optional<bool> last_kiosk_report(std::string_view bytes);

}  // namespace kv
