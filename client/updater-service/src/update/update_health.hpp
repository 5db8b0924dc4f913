#pragma once
// Whether a freshly updated client has proved healthy: its first "HEARTBEAT" within a window
// that opens when supervision first sees it after the update, with few relaunches meanwhile.
// Pure: the caller hands in `now`, the latest beat and the supervisor's launch count.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "monotonic_clock.hpp"

namespace kv {

struct UpdateHealthRules {
    std::chrono::seconds window{120};  // for the first heartbeat
    std::uint64_t max_relaunches = 3;  // relaunches by supervision within the window
    // Passes further apart than this (supervision off, no console user, a suspended machine)
    // start the window again: only time under supervision counts against the client.
    std::chrono::seconds pass_gap{10};
};

// The watch over one committed update; kept by the service in memory, so a restarted service
// opens a fresh window too.
struct UpdateHealthWatch {
    std::optional<MonotonicTime> started;
    std::uint64_t launches_at_start = 0;
    std::optional<MonotonicTime> last_pass;
};

struct UpdateHealthView {
    bool supervised = false;  // supervision ran this pass and the client did not announce an exit
    std::optional<MonotonicTime> latest_beat;
    std::uint64_t launches = 0;  // successful launches by client supervision so far
    MonotonicTime now;
};

enum class UpdateHealthVerdict { waiting, healthy, roll_back };

struct UpdateHealthDecision {
    UpdateHealthVerdict verdict = UpdateHealthVerdict::waiting;
    std::string reason;  // roll_back: "no heartbeat within {}s" or "client relaunched {} times without a heartbeat"
    UpdateHealthWatch watch;                     // to keep for the next pass
    std::optional<std::chrono::seconds> time_left;  // waiting with an open window
};

UpdateHealthDecision judge_update_health(UpdateHealthWatch watch, const UpdateHealthView& view, const UpdateHealthRules& rules);

}  // namespace kv
