#pragma once
// Rules that keep the service log bounded and honest: text from the customer's side is cut
// and cannot break a line, lines repeated in a flood are counted instead of written, and the
// file is rotated at a fixed size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monotonic_clock.hpp"

namespace kv {

// Text that the customer controls (a caller's image path, a marker's content) is cut to this
// many bytes inside a line; a whole message is cut to `log_message_limit`.
inline constexpr std::size_t customer_text_limit = 300;
inline constexpr std::size_t log_message_limit = 2000;

// updater-service.log is renamed to updater-service.log.1 (replacing the older one) before a
// line would take it past this size.
inline constexpr std::uint64_t log_rotate_size = 10 * 1024 * 1024;

// At most this many lines alike are written per minute; the rest are counted.
inline constexpr std::size_t log_repeats_per_minute = 5;
inline constexpr std::chrono::seconds log_repeat_window{60};

// At most `limit` bytes, never splitting a UTF-8 sequence; a cut text ends in
// "... ({} bytes cut)".
std::string cut_text(std::string_view text, std::size_t limit);

// Control characters become visible escapes, so no text can start a line of its own:
// LF "\n", CR "\r", tab "\t", other C0 and DEL "\x{HH}", C1 and the Unicode line and
// paragraph separators "\u{HHHH}".
std::string escape_control_characters(std::string_view text);

// The message as it is written: cut to `log_message_limit`, then escaped.
std::string log_safe_message(std::string_view message);

// True when appending `line_size` bytes to a log of `current_size` bytes would pass the limit
// (a line alone larger than the limit never rotates an empty log).
bool log_needs_rotation(std::uint64_t current_size, std::uint64_t line_size, std::uint64_t limit = log_rotate_size);

// Lines are alike when their first 256 bytes agree: a flood that varies only the tail of a
// long text (a caller's path, a file's content) still counts as one.
std::string log_repeat_key(std::string_view message);

// "... {count} more like this in the last minute: {sample}" with the first suppressed line
// cut to 200 bytes.
std::string suppressed_lines_summary(std::size_t count, std::string_view sample);

// Counts lines alike per minute. Not thread-safe: the log sink calls it under its own lock.
class LogRateLimiter {
public:
    // The lines to write now for `message`: summaries of minutes that have ended, then the
    // message itself unless it is one too many of its kind in its minute.
    std::vector<std::string> admit(std::string_view message, MonotonicTime now);

private:
    struct Entry {
        std::string key;
        MonotonicTime window_start;
        std::size_t written = 0;
        std::size_t suppressed = 0;
        std::string sample;
    };
    static constexpr std::size_t max_entries = 128;
    std::vector<Entry> entries_;
};

}  // namespace kv
