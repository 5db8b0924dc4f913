// The trusted comment of a signature: written by the maker's tool, but read by the service
// from whatever a signature carries, so every comment must give terms or a clear error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "signed_terms.hpp"
#include "update_decisions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view comment(reinterpret_cast<const char*>(data), size);
    const auto terms = kv::parse_signed_terms(comment);
    if (!terms || !terms->release) return 0;
    // Each numbered list of terms has exactly one comment: the tool writes back the same text.
    const auto written = kv::format_signed_terms(*terms->release, terms->version, terms->args);
    if (written && *written != comment) __builtin_trap();
    if (!written && comment.size() <= kv::signed_terms_max_bytes) __builtin_trap();
    (void)kv::check_signed_release(terms->release, terms->release);
    (void)kv::check_signed_arguments(terms->args, terms->args);
    (void)kv::parse_release_number(comment);
    return 0;
}
