#include "kiosk_state_wire.hpp"

namespace kv {

std::optional<bool> last_kiosk_report(std::string_view bytes) {
    for (auto at = bytes.rbegin(); at != bytes.rend(); ++at) {
        if (*at == kiosk_on_byte) return true;
        if (*at == kiosk_off_byte) return false;
    }
    return std::nullopt;
}

}  // namespace kv
