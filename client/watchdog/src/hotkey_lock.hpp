#pragma once
// The accessibility shortcuts (five Shifts, holding right Shift, holding Num Lock, Alt+Shift+
// Num Lock, Alt+Shift+Print Screen) open dialogs with links into Settings. While kiosk mode is
// on their hotkey flags are cleared for this session only, and put back exactly afterwards.
// Pure: SystemParametersInfo sits behind AccessibilityFeatures.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "result.hpp"
#include "watchdog_log.hpp"

namespace kv {

enum class AccessibilityFeature { sticky_keys, filter_keys, toggle_keys, mouse_keys, high_contrast };
inline constexpr std::array<AccessibilityFeature, 5> accessibility_features{
    AccessibilityFeature::sticky_keys, AccessibilityFeature::filter_keys, AccessibilityFeature::toggle_keys,
    AccessibilityFeature::mouse_keys, AccessibilityFeature::high_contrast};

std::string_view feature_name(AccessibilityFeature feature);

// SKF_STICKYKEYSON, FKF_FILTERKEYSON, TKF_TOGGLEKEYSON, MKF_MOUSEKEYSON, HCF_HIGHCONTRASTON are
// all 1; the matching *_HOTKEYACTIVE flags all 4.
inline constexpr std::uint32_t feature_on_flag = 0x1;
inline constexpr std::uint32_t hotkey_active_flag = 0x4;

// The flags to set while kiosk mode is on, or none when the feature is to be left alone: a
// feature that is on stays as the customer needs it, and an inactive hotkey needs nothing.
std::optional<std::uint32_t> flags_while_locked(std::uint32_t flags);

// One feature's settings. `save` reads the whole structure and keeps it; `apply` writes that
// kept structure with the given flags, for this session only (not to the profile).
class AccessibilityFeatures {
public:
    virtual ~AccessibilityFeatures() = default;
    virtual Result<std::uint32_t> save(AccessibilityFeature feature) = 0;
    virtual Status apply(AccessibilityFeature feature, std::uint32_t flags) = 0;
};

// Not thread-safe: the caller serialises.
class HotkeyLock {
public:
    HotkeyLock(AccessibilityFeatures& features, WatchdogLog log) : features_(features), log_(std::move(log)) {}

    // Clears the hotkeys of every feature that needs it. On any failure the features already
    // changed are put back, so either all are locked or none.
    bool lock();
    // Puts back what lock() changed. A feature that cannot be put back is kept for the next try.
    void unlock();
    bool locked() const;

private:
    AccessibilityFeatures& features_;
    WatchdogLog log_;
    std::array<std::optional<std::uint32_t>, accessibility_features.size()> saved_{};  // flags to put back
};

}  // namespace kv
