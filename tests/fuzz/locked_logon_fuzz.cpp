// The service's record of a locked logon session: any text gives a user or none, never a
// crash, and a parsed user formats back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kiosk_policy_keeper.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto user = kv::parse_locked_logon(text);
    if (user && kv::format_locked_logon(*user) != text) __builtin_trap();
    return 0;
}
