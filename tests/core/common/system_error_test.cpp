#include "system_error.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(FormatSystemError, TrimsTheMessageAndAppendsTheCode) {
    EXPECT_EQ(format_system_error("Access is denied.\r\n", 5), "Access is denied. (os error 5)");
    EXPECT_EQ(format_system_error("", 0), " (os error 0)");
    EXPECT_EQ(format_system_error("x", 4294967295u), "x (os error 4294967295)");
}

// The two code-only forms that some messages fix, each made in this one place too.
TEST(FormatSystemError, CodeOnlyForms) {
    EXPECT_EQ(error_code_text(5), "(error 5)");
    EXPECT_EQ(error_code_text(4294967295u), "(error 4294967295)");
    EXPECT_EQ(win32_error_code_text(1307), "WIN32_ERROR(1307)");
}

}  // namespace
}  // namespace kv
