#pragma once
// The installer branch's one read of the installer: its bytes with SHA-256 and BLAKE2b-512
// computed side by side while they are read.
#include <cstdint>
#include <filesystem>

#include "paired_digests.hpp"
#include "result.hpp"

namespace kv {

// Fails with the system error text, or the over-limit text for an installer larger than
// `limit` bytes (by its reported size or by what it gives while read).
Result<DigestedBytes> read_installer_with_digests(const std::filesystem::path& installer, std::uint64_t limit);
// The same through a file handle opened for reading (synchronous), from its start.
Result<DigestedBytes> read_installer_with_digests(void* file, std::uint64_t limit);

}  // namespace kv
