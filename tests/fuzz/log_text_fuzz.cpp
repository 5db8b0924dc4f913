// Log lines carry text from the customer's side: whatever it holds, the written message is
// one line, bounded, and the rate limiter keeps its table bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log_policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string safe = kv::log_safe_message(bytes);
    if (safe.find('\n') != std::string::npos || safe.find('\r') != std::string::npos) __builtin_trap();
    // Every byte becomes at most four, and the cut adds a short note.
    if (safe.size() > 4 * kv::log_message_limit + 64) __builtin_trap();
    const std::size_t limit = size % 400;
    const std::string cut = kv::cut_text(bytes, limit);
    if (size > limit && cut.size() > limit + 32) __builtin_trap();

    static kv::LogRateLimiter limiter;
    static kv::MonotonicTime now{};
    now += std::chrono::milliseconds(size);
    for (const std::string& line : limiter.admit(safe, now)) {
        if (line.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
}
