#pragma once
// SystemParametersInfo for the five accessibility features whose shortcuts kiosk mode turns off.
#include <windows.h>

#include <string>

#include "hotkey_lock.hpp"

namespace kv {

// Keeps each structure as read, so a write changes the flags only and a restore puts back
// exactly what was there. Writes go to this session only (fWinIni 0), never to the profile.
class SystemAccessibilityFeatures final : public AccessibilityFeatures {
public:
    Result<std::uint32_t> save(AccessibilityFeature feature) override;
    Status apply(AccessibilityFeature feature, std::uint32_t flags) override;

private:
    STICKYKEYS sticky_{};
    FILTERKEYS filter_{};
    TOGGLEKEYS toggle_{};
    MOUSEKEYS mouse_{};
    HIGHCONTRASTW contrast_{};
    std::wstring contrast_scheme_;  // the structure's scheme name points into this copy
};

}  // namespace kv
