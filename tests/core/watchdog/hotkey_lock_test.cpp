#include "hotkey_lock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kv {
namespace {

TEST(HotkeyLock, ClearsOnlyAnActiveHotkeyOfAFeatureThatIsOff) {
    struct Case {
        std::uint32_t flags;
        std::optional<std::uint32_t> locked;
    };
    const Case cases[] = {
        {0x0, std::nullopt},            // no hotkey: nothing to do
        {0x4, 0x0},                     // hotkey only
        {0x7E, 0x7A},                   // the other flags stay as they are
        {0x5, std::nullopt},            // the feature is on: the customer needs it
        {0x1, std::nullopt},
        {0xFFFFFFFF, std::nullopt},
        {0xFFFFFFFE, 0xFFFFFFFA},
    };
    for (const auto& c : cases) EXPECT_EQ(flags_while_locked(c.flags), c.locked) << c.flags;
}

struct FakeFeatures final : AccessibilityFeatures {
    std::map<AccessibilityFeature, std::uint32_t> flags;
    std::optional<AccessibilityFeature> fail_save_of, fail_apply_of;
    std::vector<std::string> calls;
    Result<std::uint32_t> save(AccessibilityFeature feature) override {
        calls.push_back("save " + std::string(feature_name(feature)));
        if (fail_save_of == feature) return fail("read refused");
        return flags[feature];
    }
    Status apply(AccessibilityFeature feature, std::uint32_t value) override {
        calls.push_back("apply " + std::string(feature_name(feature)) + " " + std::to_string(value));
        if (fail_apply_of == feature) return fail("The parameter is incorrect. (os error 1439)");
        flags[feature] = value;
        return ok();
    }
};

struct Harness {
    FakeFeatures features;
    std::string out, err;
    HotkeyLock lock{features, [this](LogStream s, std::string_view line) { (s == LogStream::out ? out : err) += std::string(line) + "\n"; }};
};

TEST(HotkeyLock, LocksAndRestoresEveryFeatureExactly) {
    Harness h;
    h.features.flags = {{AccessibilityFeature::sticky_keys, 0x1FE},
                        {AccessibilityFeature::filter_keys, 0x7E},
                        {AccessibilityFeature::toggle_keys, 0x1F},  // on: left alone
                        {AccessibilityFeature::mouse_keys, 0x0},    // no hotkey
                        {AccessibilityFeature::high_contrast, 0x7E}};
    const auto before = h.features.flags;
    ASSERT_TRUE(h.lock.lock());
    EXPECT_TRUE(h.lock.locked());
    EXPECT_EQ(h.features.flags[AccessibilityFeature::sticky_keys], 0x1FAu);
    EXPECT_EQ(h.features.flags[AccessibilityFeature::filter_keys], 0x7Au);
    EXPECT_EQ(h.features.flags[AccessibilityFeature::toggle_keys], 0x1Fu);
    EXPECT_EQ(h.features.flags[AccessibilityFeature::high_contrast], 0x7Au);
    EXPECT_EQ(h.out, "Accessibility shortcuts disabled\n");
    // A second lock keeps the first saved flags (not the cleared ones).
    ASSERT_TRUE(h.lock.lock());
    h.lock.unlock();
    EXPECT_EQ(h.features.flags, before);
    EXPECT_FALSE(h.lock.locked());
    EXPECT_EQ(h.err, "");
    // Unlocked twice: nothing more is written.
    h.features.calls.clear();
    h.lock.unlock();
    EXPECT_TRUE(h.features.calls.empty());
}

TEST(HotkeyLock, AFailureLeavesNothingHalfDone) {
    const AccessibilityFeature each[] = {AccessibilityFeature::sticky_keys, AccessibilityFeature::toggle_keys,
                                         AccessibilityFeature::high_contrast};
    for (const bool on_save : {false, true}) {
        for (const auto failing : each) {
            Harness h;
            for (const auto feature : accessibility_features) h.features.flags[feature] = 0x7E;
            const auto before = h.features.flags;
            (on_save ? h.features.fail_save_of : h.features.fail_apply_of) = failing;
            EXPECT_FALSE(h.lock.lock());
            EXPECT_FALSE(h.lock.locked());
            EXPECT_EQ(h.features.flags, before) << feature_name(failing);
            const std::string expected = on_save ? "Cannot read the " + std::string(feature_name(failing)) + " settings: read refused\n"
                                                 : "Cannot turn off the " + std::string(feature_name(failing)) +
                                                       " shortcut: The parameter is incorrect. (os error 1439)\n";
            EXPECT_EQ(h.err, expected);
            EXPECT_EQ(h.out.find("Accessibility shortcuts disabled"), std::string::npos);
        }
    }
}

TEST(HotkeyLock, AFeatureThatCannotBePutBackIsTriedAgain) {
    Harness h;
    for (const auto feature : accessibility_features) h.features.flags[feature] = 0x4;
    ASSERT_TRUE(h.lock.lock());
    h.features.fail_apply_of = AccessibilityFeature::mouse_keys;
    h.lock.unlock();
    EXPECT_TRUE(h.lock.locked());
    EXPECT_EQ(h.err, "Cannot restore the Mouse Keys shortcut: The parameter is incorrect. (os error 1439)\n");
    EXPECT_EQ(h.features.flags[AccessibilityFeature::sticky_keys], 0x4u);
    h.features.fail_apply_of.reset();
    h.lock.unlock();
    EXPECT_FALSE(h.lock.locked());
    EXPECT_EQ(h.features.flags[AccessibilityFeature::mouse_keys], 0x4u);
}

}  // namespace
}  // namespace kv
