#pragma once
// A log that tells progress from failures: the watchdog sends them to its two standard
// streams; the service, which has one log, takes both alike.
#include <functional>
#include <string_view>

namespace kv {

enum class LogStream { out, err };

// Receives one message without any prefix or line end.
using StreamLog = std::function<void(LogStream stream, std::string_view message)>;

}  // namespace kv
