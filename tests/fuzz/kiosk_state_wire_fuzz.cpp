// The kiosk state in heartbeat bytes: any bytes give a state or none, the same as a plain
// reference, and never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kiosk_state_wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The plain reference: the last state byte from the front (-1 for none).
    int expected = -1;
    for (const char c : bytes) {
        if (c == 'K') expected = 1;
        if (c == 'k') expected = 0;
    }
    const std::optional<bool> reported = kv::last_kiosk_report(bytes);
    const int got = reported.has_value() ? (*reported ? 1 : 0) : -1;
    if (got != expected) __builtin_trap();
    return 0;
}
