/*
 * Checks when termcolor turns colour off and what its helpers return. DecideNoColor is a pure
 * function of its three inputs. The text helpers read one shared switch set by SetNoColor, so each
 * fixture test sets that switch first and TearDown puts it back.
 */
#include "termcolor/termcolor.hpp"

#include <gtest/gtest.h>

namespace termcolor {
namespace {

// Going by the cases, the arguments are the TERM value, the NO_COLOR value and whether output is a
// terminal, and any one of them alone can turn colour off.
TEST(DecideNoColor, DumbTerminalNonEmptyNoColorOrNoTerminal) {
    EXPECT_FALSE(DecideNoColor("xterm", nullptr, true));
    EXPECT_FALSE(DecideNoColor(nullptr, "", true));      // empty NO_COLOR: still on
    EXPECT_FALSE(DecideNoColor("DUMB", nullptr, true));  // case-sensitive
    EXPECT_TRUE(DecideNoColor("dumb", nullptr, true));
    EXPECT_TRUE(DecideNoColor("xterm", "1", true));
    EXPECT_TRUE(DecideNoColor("xterm", nullptr, false));
}

class Colors : public ::testing::Test {
  protected:
    // Back to the state before SetNoColor's first call: off.
    void TearDown() override { SetNoColor(true); }
};

TEST_F(Colors, WrapValuesInCodeAndReset) {
    SetNoColor(false);
    EXPECT_EQ(OkText("a", "b"), "\x1b[32mab\x1b[0m");
    EXPECT_EQ(OkText(1, 2), "\x1b[32m1 2\x1b[0m");
    // Adjacent non-string values get a space between them, while strings are joined directly, so
    // ("n=", 1, 2, "x", 3) becomes "n=1 2x3".
    EXPECT_EQ(WarnText("n=", 1, 2, "x", 3), "\x1b[33mn=1 2x3\x1b[0m");
    EXPECT_EQ(ErrText(std::string("s"), 1.5), "\x1b[31ms1.5\x1b[0m");
    EXPECT_EQ(BoldText(""), "\x1b[1m\x1b[0m");
    EXPECT_EQ(DimText(), "\x1b[2m\x1b[0m");
    EXPECT_EQ(NewColorFunc("\x1b[35m")("m"), "\x1b[35mm\x1b[0m");
    EXPECT_EQ(SprintfOk("{} of {}", 1, "2"), "\x1b[32m1 of 2\x1b[0m");
    EXPECT_EQ(SprintfWarn("w"), "\x1b[33mw\x1b[0m");
    EXPECT_EQ(SprintfErr("{:>3}", 7), "\x1b[31m  7\x1b[0m");
}

TEST_F(Colors, PlainTextWhenOff) {
    SetNoColor(true);
    EXPECT_EQ(OkText(1, 2), "1 2");
    EXPECT_EQ(ErrText(""), "");
    EXPECT_EQ(SprintfWarn("{}!", "x"), "x!");
}

}  // namespace
}  // namespace termcolor
