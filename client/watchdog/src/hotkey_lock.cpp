#include "hotkey_lock.hpp"

#include <string>

namespace kv {

std::string_view feature_name(AccessibilityFeature feature) {
    switch (feature) {
        case AccessibilityFeature::sticky_keys: return "Sticky Keys";
        case AccessibilityFeature::filter_keys: return "Filter Keys";
        case AccessibilityFeature::toggle_keys: return "Toggle Keys";
        case AccessibilityFeature::mouse_keys: return "Mouse Keys";
        case AccessibilityFeature::high_contrast: return "High Contrast";
    }
    return "?";
}

std::optional<std::uint32_t> flags_while_locked(std::uint32_t flags) {
    if ((flags & feature_on_flag) != 0 || (flags & hotkey_active_flag) == 0) return std::nullopt;
    return flags & ~hotkey_active_flag;
}

bool HotkeyLock::locked() const {
    for (const auto& saved : saved_) {
        if (saved) return true;
    }
    return false;
}

bool HotkeyLock::lock() {
    for (std::size_t i = 0; i < accessibility_features.size(); ++i) {
        if (saved_[i]) continue;  // still locked from before
        const AccessibilityFeature feature = accessibility_features[i];
        const auto flags = features_.save(feature);
        if (!flags) {
            log_(LogStream::err, "Cannot read the " + std::string(feature_name(feature)) + " settings: " + flags.error());
            unlock();
            return false;
        }
        const auto locked = flags_while_locked(*flags);
        if (!locked) continue;
        if (const auto applied = features_.apply(feature, *locked); !applied) {
            log_(LogStream::err, "Cannot turn off the " + std::string(feature_name(feature)) + " shortcut: " + applied.error());
            unlock();
            return false;
        }
        saved_[i] = *flags;
    }
    log_(LogStream::out, "Accessibility shortcuts disabled");
    return true;
}

void HotkeyLock::unlock() {
    bool restored = false;
    for (std::size_t i = 0; i < accessibility_features.size(); ++i) {
        if (!saved_[i]) continue;
        const AccessibilityFeature feature = accessibility_features[i];
        if (const auto applied = features_.apply(feature, *saved_[i]); !applied) {
            log_(LogStream::err, "Cannot restore the " + std::string(feature_name(feature)) + " shortcut: " + applied.error());
            continue;
        }
        saved_[i].reset();
        restored = true;
    }
    if (restored) log_(LogStream::out, "Accessibility shortcuts restored");
}

}  // namespace kv
