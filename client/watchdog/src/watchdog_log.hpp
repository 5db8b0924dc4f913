#pragma once
// The watchdog has no log file: progress goes to standard output, failures to standard error.
#include <functional>
#include <string>
#include <string_view>

#include "log_stream.hpp"

namespace kv {

// Receives one message without its "[watchdog] " prefix and line end.
using WatchdogLog = StreamLog;

// "[watchdog] {message}\n", the exact bytes of one line.
std::string watchdog_log_line(std::string_view message);

}  // namespace kv
