#pragma once
// Pure rules of the watchdog supervisor: pauses between starts, quick exits and the
// heartbeat time-out with its stall guard.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "monotonic_clock.hpp"
#include "result.hpp"

namespace kv {

inline constexpr std::chrono::seconds watchdog_quick_exit_limit{15};

// By quick_exits at the moment of a successful start: 0, 1, 2, 5, 10, then 30 s.
std::chrono::seconds pause_after_watchdog_start(std::uint32_t quick_exits);
// By quick_exits after a failed start has increased it: 2, 2, 5, 10, then 30 s.
std::chrono::seconds pause_after_failed_watchdog_start(std::uint32_t quick_exits);

// A watchdog that ended: counts as a quick exit when it ran less than 15 s.
std::uint32_t quick_exits_after_exit(std::uint32_t quick_exits, std::chrono::steady_clock::duration ran);
std::uint32_t saturating_increment(std::uint32_t value);

struct HeartbeatWatch {
    std::optional<MonotonicTime> last_beat_at;
    std::optional<MonotonicTime> last_pass_at;
    MonotonicTime silence_start;
};

// Why a pass starts no watchdog, in the order the conditions are tested.
enum class WatchdogLaunchBlock {
    watchdog_running,
    update_pending,
    exit_announced,
    no_console_session,  // session 0 (services) or none at all
    no_user_token,
    pausing,  // before next_launch
    pipe_not_held,
};

struct WatchdogLaunchFacts {
    bool watchdog_running = false;
    bool update_pending = false;
    bool exit_announced = false;
    std::uint32_t console_session = 0;
    bool user_token_available = false;
    std::optional<MonotonicTime> next_launch;
    bool pipe_held = false;
};

// The first condition that holds back a start; nothing when a watchdog may be started now.
std::optional<WatchdogLaunchBlock> watchdog_launch_block(const WatchdogLaunchFacts& facts, MonotonicTime now);

// One pass over a running watchdog: records a beat, forgives a gap of more than 10 s between
// passes, and tells whether it has been silent too long (15 s after a beat, 20 s without).
bool watchdog_stopped_beating(HeartbeatWatch& watch, bool beat_received, MonotonicTime now);

// What a pass does with the running watchdog. Judged in this order, each only when the one
// before let it stay: it ended, it sits in another session than the console, it went silent.
enum class WatchdogChildFate { keep, exited, other_session, stopped_beating };

// The heartbeat bytes of one pass, drained from the pipe in pieces: only the last kiosk state
// byte counts, so past 4096 bytes only the last 64 are kept.
void keep_heartbeat_tail(std::string& received, std::string_view piece);

// Quick exits and the earliest next start after a start attempt at `now`.
struct WatchdogStartSchedule {
    std::uint32_t quick_exits = 0;
    MonotonicTime next_launch;
};
WatchdogStartSchedule schedule_after_watchdog_start(bool started, std::uint32_t quick_exits, MonotonicTime now);

// The watchdog's start: first with the hardened descriptors when both could be made, else
// plainly; a failed first start still gets one plain second attempt. `start` makes one
// attempt and returns the system's error text when it fails.
using WatchdogStartAttempt = std::function<std::optional<std::string>(bool with_hardened_descriptors)>;
Status start_watchdog_with_fallback(bool hardened, const WatchdogStartAttempt& start);

}  // namespace kv
