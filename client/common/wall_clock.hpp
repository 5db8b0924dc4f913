#pragma once
// Wall-clock time (marker ages, created_at, backup names) through one seam, so a test can hold
// it still or move it instead of waiting for the real one.
#include <chrono>
#include <functional>

namespace kv {

using WallTime = std::chrono::system_clock::time_point;

// Empty: the system clock.
using WallClock = std::function<WallTime()>;

inline WallTime wall_time(const WallClock& clock) { return clock ? clock() : std::chrono::system_clock::now(); }

}  // namespace kv
