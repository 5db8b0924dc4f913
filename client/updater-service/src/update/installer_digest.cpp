#include "installer_digest.hpp"

#include <windows.h>

#include <algorithm>

#include "read_limits.hpp"
#include "unique_resource.hpp"
#include "win_error.hpp"

namespace kv {

Result<DigestedBytes> read_installer_with_digests(const std::filesystem::path& installer, std::uint64_t limit) {
    const UniqueFileHandle file(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return fail(last_error_text());
    return read_installer_with_digests(file.get(), limit);
}

Result<DigestedBytes> read_installer_with_digests(void* file, std::uint64_t limit) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return fail(last_error_text());
    // The buffer is sized by the reported size only once that is within the limit; a file
    // that then gives more than the limit is refused as it reads.
    if (size.QuadPart < 0 || exceeds_read_limit(static_cast<std::uint64_t>(size.QuadPart), limit)) {
        return fail(over_read_limit_text(limit));
    }
    std::uint64_t total = 0;
    return read_with_paired_digests(static_cast<std::size_t>(size.QuadPart), [&](char* into, std::size_t room) -> Result<std::size_t> {
        DWORD got = 0;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>({room, 1u << 30, limit - total + 1}));
        if (!ReadFile(file, into, static_cast<DWORD>(piece), &got, nullptr)) return fail(last_error_text());
        total += got;
        if (exceeds_read_limit(total, limit)) return fail(over_read_limit_text(limit));
        return static_cast<std::size_t>(got);
    });
}

}  // namespace kv
