#pragma once
// Which keys the low-level keyboard hook swallows. Pure: the hook procedure feeds it the
// switches and one key event and stores the modifier state it hands back.
#include <cstdint>

namespace kv {

// Virtual-key codes and messages as Windows defines them (checked against <windows.h> in
// the Windows tests), so this builds without Windows.
namespace keys {
inline constexpr std::uint32_t tab = 0x09, escape = 0x1B, space = 0x20, left_win = 0x5B, right_win = 0x5C, f4 = 0x73;
inline constexpr std::uint32_t left_shift = 0xA0, right_shift = 0xA1, left_control = 0xA2, right_control = 0xA3;
inline constexpr std::uint32_t alt = 0x12, left_alt = 0xA4, right_alt = 0xA5;  // VK_MENU, VK_LMENU, VK_RMENU
inline constexpr std::uint32_t browser_search = 0xAA, browser_favorites = 0xAB, browser_home = 0xAC;
inline constexpr std::uint32_t launch_mail = 0xB4, launch_media_select = 0xB5, launch_app1 = 0xB6, launch_app2 = 0xB7;
inline constexpr std::uint32_t key_down = 0x0100, key_up = 0x0101, sys_key_down = 0x0104, sys_key_up = 0x0105;
inline constexpr std::uint32_t alt_down_flag = 0x20;  // LLKHF_ALTDOWN
}  // namespace keys

struct KeySwitches {
    bool kiosk_active = false;
    bool win_key_guard = false;
    bool ctrl_down = false;
    bool shift_down = false;
    // Alt as seen from its own key events; the event's Alt flag counts as well.
    bool alt_down = false;

    bool operator==(const KeySwitches&) const = default;
};

struct KeyVerdict {
    bool swallow = false;
    bool ctrl_down = false;   // modifier state to keep for the next event
    bool shift_down = false;
    bool alt_down = false;
};

// Keys that start another program or open the shell (Start's search, mail, the browser):
// swallowed in kiosk mode whatever the modifiers. Volume and media keys are not among them.
bool is_launch_key(std::uint32_t virtual_key);

bool is_alt_key(std::uint32_t virtual_key);

// With both switches off nothing is tracked or swallowed. `alt_flag` is the event's own
// LLKHF_ALTDOWN.
KeyVerdict filter_key(const KeySwitches& switches, std::uint32_t virtual_key, std::uint32_t message, bool alt_flag);

}  // namespace kv
