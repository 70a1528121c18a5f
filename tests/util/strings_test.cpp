#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace util {
namespace {

// Only A to Z and a to z change: their neighbours ("@[`{"), digits and the bytes of a UTF-8
// sequence stay as they are, whatever a locale would make of those bytes.
TEST(AsciiCase, MapsOnlyTheLatinLetters) {
    EXPECT_EQ(AsciiLower("@AZ[`az{ NeedsLogin Microsoft-WSL2 \xC3\x84\xC4\xB0"),
              "@az[`az{ needslogin microsoft-wsl2 \xC3\x84\xC4\xB0");
    std::string upper;
    for (const char c : std::string_view("@AZ[`az{ 09 \xC3\xA4\xC5\xBF")) upper += AsciiUpper(c);
    EXPECT_EQ(upper, "@AZ[`AZ{ 09 \xC3\xA4\xC5\xBF");
}

}  // namespace
}  // namespace util
