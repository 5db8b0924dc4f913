#pragma once
// Reads of files that someone else can write are bounded before memory is taken for them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Files are read in pieces of this size; memory grows only with what was really read.
inline constexpr std::size_t read_chunk_size = 64 * 1024;

// True when `size` bytes are more than `limit` allows.
constexpr bool exceeds_read_limit(std::uint64_t size, std::uint64_t limit) { return size > limit; }

// "file is larger than the limit of {} bytes": the text a refused read carries where a
// system error text would stand.
inline std::string over_read_limit_text(std::uint64_t limit) {
    return "file is larger than the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace kv
