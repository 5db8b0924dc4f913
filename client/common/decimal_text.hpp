#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv {

// Decimal 0..4294967295 with one optional leading "+" and nothing else; leading zeros allowed.
std::optional<std::uint32_t> parse_unsigned32(std::string_view text);

// A non-empty run of the digits 0-9 and nothing else (leading zeros allowed); nothing when the
// value does not fit 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view text);

// The same, but a value beyond 64 bits reads as the largest one.
std::optional<std::uint64_t> parse_digits_saturated(std::string_view text);

// Optional sign, then digits only, within signed 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace kv
