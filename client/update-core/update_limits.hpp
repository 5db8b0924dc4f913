#pragma once
// How much of each update file the engine reads into memory. Everything in the updates folder
// can be written by the station's customer, so each read is bounded before it begins.
#include <cstdint>

namespace kv {

inline constexpr std::uint64_t kib = 1024;
inline constexpr std::uint64_t mib = 1024 * kib;

// The three markers are a few hundred bytes each.
inline constexpr std::uint64_t marker_read_limit = 64 * kib;
// manifest.json lists the client's files; manifest.json.sig is four short lines.
inline constexpr std::uint64_t manifest_read_limit = 1 * mib;
inline constexpr std::uint64_t signature_read_limit = 1 * mib;
// A staged update is held whole in memory between its checks and its replace phase: each
// file (also an installed file read for its digest) and the whole plan are bounded.
inline constexpr std::uint64_t staged_file_read_limit = 256 * mib;
inline constexpr std::uint64_t staged_plan_limit = 512 * mib;
// A café client's installer is verified in memory and copied from there.
inline constexpr std::uint64_t installer_read_limit = 512 * mib;

}  // namespace kv
