// The policy journal's reader: any bytes give a prior state or an error, never a crash, and a
// decoded state encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "policy_journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Half the inputs get the journal's own header, so the body is reached often.
    std::vector<std::uint8_t> bytes;
    if (size > 0 && (data[0] & 1)) bytes = {'K', 'V', 'J', '1'};
    bytes.insert(bytes.end(), data, data + size);
    const auto decoded = kv::decode_prior(std::span<const std::uint8_t>(bytes));
    if (!decoded) {
        if (decoded.error().empty()) __builtin_trap();
        return 0;
    }
    if (*decoded && decoded->value().bytes.size() > kv::policy_data_limit) __builtin_trap();
    if (kv::encode_prior(*decoded) != bytes) __builtin_trap();
    return 0;
}
