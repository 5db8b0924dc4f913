#include "decimal_text.hpp"

#include <limits>

namespace kv {

namespace {

std::optional<std::uint64_t> digits_value(std::string_view text, bool saturate) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool overflowed = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (overflowed || value > (max - digit) / 10) {
            overflowed = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (!overflowed) return value;
    if (saturate) return max;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_unsigned32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto value = parse_digits(text);
    if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parse_digits(std::string_view text) { return digits_value(text, false); }

std::optional<std::uint64_t> parse_digits_saturated(std::string_view text) { return digits_value(text, true); }

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so the most negative value fits too.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

}  // namespace kv
