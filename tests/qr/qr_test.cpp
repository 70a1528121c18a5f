#include "qr/qr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qr {
namespace {

TEST(QrTest, ModulesBecomeHalfBlocksInAQuietZone) {
    // Rows: dark light dark / light light dark / dark dark light (paired with a light row).
    const std::vector<std::vector<bool>> modules = {
        {true, false, true}, {false, false, true}, {true, true, false}};
    EXPECT_EQ(RenderModules(modules),
              "███████████\n"
              "███████████\n"
              "████▄█ ████\n"
              "████▄▄█████\n"
              "███████████\n"
              "▀▀▀▀▀▀▀▀▀▀▀\n");
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::size_t Glyphs(const std::string& line) {
    std::size_t count = 0;
    for (unsigned char c : line) count += (c & 0xC0) != 0x80;
    return count;
}

TEST(QrTest, SmallestSymbolThatHoldsThePayload) {
    struct Case {
        std::size_t bytes;
        std::size_t modules;  // per side
    };
    // Byte-mode capacities at level L: 17 bytes for version 1, 32 for version 2, 2953 for 40.
    for (const Case& c : {Case{17, 21}, Case{18, 25}, Case{70, 33}, Case{2953, 177}}) {
        auto text = RenderQr(std::string(c.bytes, '|'));
        ASSERT_TRUE(text) << c.bytes;
        const auto rows = Lines(*text);
        ASSERT_EQ(rows.size(), 4 + (c.modules + 1) / 2) << c.bytes;
        for (const std::string& row : rows) EXPECT_EQ(Glyphs(row), c.modules + 8) << c.bytes;
        EXPECT_TRUE(text->ends_with("\n"));
    }
    for (std::size_t bytes : {2954, 3917, 3918, 3919, 100000}) {
        auto too_long = RenderQr(std::string(bytes, 'x'));
        ASSERT_FALSE(too_long) << bytes;
        EXPECT_EQ(too_long.error().Message(),
                  "pairing data of " + std::to_string(bytes) + " bytes is too long for a QR code");
    }
}

// The module matrix back from the printed text: the lines between the two light lines at the
// top and the two at the bottom, without the four quiet-zone glyphs at either end.
std::vector<std::vector<bool>> ModulesOf(const std::string& text) {
    const std::vector<std::string> rows = Lines(text);
    const std::size_t size = Glyphs(rows.front()) - 8;
    std::vector<std::vector<bool>> dark;
    for (std::size_t r = 2; r + 2 < rows.size(); ++r) {
        std::vector<bool> upper, lower;
        const std::string& line = rows[r];
        for (std::size_t at = 0, column = 0; at < line.size(); ++column) {
            const std::size_t length = line[at] == ' ' ? 1 : 3;
            const std::string glyph = line.substr(at, length);
            at += length;
            if (column < 4 || column >= size + 4) continue;
            upper.push_back(glyph == "▄" || glyph == " ");
            lower.push_back(glyph == "▀" || glyph == " ");
        }
        dark.push_back(upper);
        dark.push_back(lower);
    }
    dark.resize(size);
    return dark;
}

// The error-correction level in the symbol's format information: its two top bits lie in row 8,
// columns 0 and 1, masked with the fixed pattern 101010000010010.
char CorrectionLevel(const std::vector<std::vector<bool>>& dark) {
    const int bits = (!dark[8][0] ? 2 : 0) | (dark[8][1] ? 1 : 0);
    return "MLHQ"[bits];
}

TEST(QrTest, LevelLWhateverRoomIsLeft) {
    // Short payloads leave room for a higher level in the same version; the level stays L.
    for (std::size_t bytes : {1, 5, 7, 14, 17, 18, 60, 400}) {
        auto text = RenderQr(std::string(bytes, '|'));
        ASSERT_TRUE(text) << bytes;
        EXPECT_EQ(CorrectionLevel(ModulesOf(*text)), 'L') << bytes;
    }
}

}  // namespace
}  // namespace qr
