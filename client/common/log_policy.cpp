#include "log_policy.hpp"

#include <algorithm>
#include <cstdio>

namespace kv {
namespace {

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::string hex_escape(const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t keep = limit;
    while (keep > 0 && is_continuation_byte(static_cast<unsigned char>(text[keep]))) --keep;
    return std::string(text.substr(0, keep)) + "... (" + std::to_string(text.size() - keep) + " bytes cut)";
}

std::string escape_control_characters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += hex_escape("\\x%02X", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (NEL among them) as UTF-8.
            escaped += hex_escape("\\u%04X", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
            escaped += hex_escape("\\u%04X", 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);
            i += 2;
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

std::string log_safe_message(std::string_view message) {
    return escape_control_characters(cut_text(message, log_message_limit));
}

bool log_needs_rotation(std::uint64_t current_size, std::uint64_t line_size, std::uint64_t limit) {
    if (current_size == 0) return false;
    return current_size > limit || line_size > limit - current_size;
}

std::string log_repeat_key(std::string_view message) {
    constexpr std::size_t key_size = 256;
    return std::string(message.substr(0, key_size));
}

std::string suppressed_lines_summary(std::size_t count, std::string_view sample) {
    return "... " + std::to_string(count) + " more like this in the last minute: " + cut_text(sample, 200);
}

std::vector<std::string> LogRateLimiter::admit(std::string_view message, MonotonicTime now) {
    std::vector<std::string> lines;
    // Minutes that have ended give their count back as one line and free their entry.
    std::erase_if(entries_, [&](const Entry& entry) {
        if (now - entry.window_start < log_repeat_window) return false;
        if (entry.suppressed > 0) lines.push_back(suppressed_lines_summary(entry.suppressed, entry.sample));
        return true;
    });

    const std::string key = log_repeat_key(message);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key == key; });
    if (found == entries_.end()) {
        // A full table gives up its oldest entry, so many different lines cannot switch the
        // counting off for a flood that follows them.
        if (entries_.size() >= max_entries) {
            const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                                 [](const Entry& a, const Entry& b) { return a.window_start < b.window_start; });
            if (oldest->suppressed > 0) lines.push_back(suppressed_lines_summary(oldest->suppressed, oldest->sample));
            entries_.erase(oldest);
        }
        entries_.push_back(Entry{key, now, 1, 0, {}});
        lines.emplace_back(message);
    } else if (found->written < log_repeats_per_minute) {
        ++found->written;
        lines.emplace_back(message);
    } else {
        if (found->suppressed++ == 0) found->sample = std::string(message);
    }
    return lines;
}

}  // namespace kv
