#include "key_filter.hpp"

namespace kv {

bool is_launch_key(std::uint32_t virtual_key) {
    switch (virtual_key) {
        case keys::browser_search:
        case keys::browser_favorites:
        case keys::browser_home:
        case keys::launch_mail:
        case keys::launch_media_select:
        case keys::launch_app1:
        case keys::launch_app2:
            return true;
        default:
            return false;
    }
}

bool is_alt_key(std::uint32_t virtual_key) {
    return virtual_key == keys::alt || virtual_key == keys::left_alt || virtual_key == keys::right_alt;
}

KeyVerdict filter_key(const KeySwitches& switches, std::uint32_t virtual_key, std::uint32_t message, bool alt_flag) {
    KeyVerdict verdict{false, switches.ctrl_down, switches.shift_down, switches.alt_down};
    if (!switches.kiosk_active && !switches.win_key_guard) return verdict;

    const bool down = message == keys::key_down || message == keys::sys_key_down;
    if (virtual_key == keys::left_shift || virtual_key == keys::right_shift) verdict.shift_down = down;
    if (virtual_key == keys::left_control || virtual_key == keys::right_control) verdict.ctrl_down = down;
    if (is_alt_key(virtual_key)) verdict.alt_down = down;
    // The flag is what Windows says; the tracked key covers injected input that lacks it.
    const bool alt_held = alt_flag || verdict.alt_down;

    const bool windows_key = virtual_key == keys::left_win || virtual_key == keys::right_win;
    const bool escape_down = virtual_key == keys::escape && down;
    if (switches.kiosk_active) {
        if (windows_key || is_launch_key(virtual_key)) verdict.swallow = true;
        // Alt+Tab, Alt+Esc, Alt+F4, Alt+Space (the window menu), down and up alike.
        if (alt_held && (virtual_key == keys::f4 || virtual_key == keys::tab || virtual_key == keys::escape || virtual_key == keys::space)) {
            verdict.swallow = true;
        }
        // Ctrl+Esc and Ctrl+Shift+Esc (Start menu, Task Manager).
        if (escape_down && verdict.ctrl_down) verdict.swallow = true;
    } else {
        if (windows_key) verdict.swallow = true;
        // The lighter guard keeps Ctrl+Shift+Esc for the attendant.
        if (escape_down && verdict.ctrl_down && !verdict.shift_down) verdict.swallow = true;
    }
    return verdict;
}

}  // namespace kv
