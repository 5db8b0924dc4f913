#include "accessibility_settings.hpp"

#include "win_error.hpp"

namespace kv {
namespace {

template <class Settings>
Result<std::uint32_t> get(UINT action, Settings& settings) {
    settings = Settings{};
    settings.cbSize = sizeof(settings);
    if (!SystemParametersInfoW(action, sizeof(settings), &settings, 0)) return fail(last_error_text());
    return static_cast<std::uint32_t>(settings.dwFlags);
}

template <class Settings>
Status set(UINT action, Settings settings, std::uint32_t flags) {
    settings.dwFlags = flags;
    if (!SystemParametersInfoW(action, sizeof(settings), &settings, 0)) return fail(last_error_text());
    return ok();
}

}  // namespace

Result<std::uint32_t> SystemAccessibilityFeatures::save(AccessibilityFeature feature) {
    switch (feature) {
        case AccessibilityFeature::sticky_keys: return get(SPI_GETSTICKYKEYS, sticky_);
        case AccessibilityFeature::filter_keys: return get(SPI_GETFILTERKEYS, filter_);
        case AccessibilityFeature::toggle_keys: return get(SPI_GETTOGGLEKEYS, toggle_);
        case AccessibilityFeature::mouse_keys: return get(SPI_GETMOUSEKEYS, mouse_);
        case AccessibilityFeature::high_contrast: {
            auto flags = get(SPI_GETHIGHCONTRAST, contrast_);
            // The scheme name lives in memory of the call; keep a copy for the writes.
            contrast_scheme_ = contrast_.lpszDefaultScheme != nullptr ? std::wstring(contrast_.lpszDefaultScheme) : std::wstring();
            contrast_.lpszDefaultScheme = contrast_.lpszDefaultScheme != nullptr ? contrast_scheme_.data() : nullptr;
            return flags;
        }
    }
    return fail("unknown accessibility feature");
}

Status SystemAccessibilityFeatures::apply(AccessibilityFeature feature, std::uint32_t flags) {
    switch (feature) {
        case AccessibilityFeature::sticky_keys: return set(SPI_SETSTICKYKEYS, sticky_, flags);
        case AccessibilityFeature::filter_keys: return set(SPI_SETFILTERKEYS, filter_, flags);
        case AccessibilityFeature::toggle_keys: return set(SPI_SETTOGGLEKEYS, toggle_, flags);
        case AccessibilityFeature::mouse_keys: return set(SPI_SETMOUSEKEYS, mouse_, flags);
        case AccessibilityFeature::high_contrast: return set(SPI_SETHIGHCONTRAST, contrast_, flags);
    }
    return fail("unknown accessibility feature");
}

}  // namespace kv
