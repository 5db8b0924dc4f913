#include "kiosk_state_wire.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::string_view_literals;

TEST(KioskStateWire, TheLastStateByteWins) {
    const std::pair<std::string_view, std::optional<bool>> cases[] = {
        {"", std::nullopt},
        {"...", std::nullopt},
        {"K", true},
        {"k", false},
        {"..K..", true},
        {"K.k.", false},
        {"k..K", true},
        {"x\0Zkk"sv, false},
        {"\xff\x4b", true},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(last_kiosk_report(bytes), expected) << bytes;
}

}  // namespace
}  // namespace kv
