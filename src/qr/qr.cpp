#include "qr/qr.hpp"

#include <qrcodegen.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "util/error.hpp"

namespace qr {

std::string RenderModules(const std::vector<std::vector<bool>>& dark) {
    const std::size_t size = dark.size();
    const std::size_t width = size + 8;
    auto repeat = [](std::string_view glyph, std::size_t count) {
        std::string line;
        for (std::size_t i = 0; i < count; ++i) line += glyph;
        return line + "\n";
    };
    const std::string light_line = repeat("█", width);
    std::string text = light_line + light_line;
    for (std::size_t row = 0; row < size; row += 2) {
        std::string line = "████";
        for (std::size_t col = 0; col < size; ++col) {
            const bool upper = dark[row][col];
            const bool lower = row + 1 < size && dark[row + 1][col];
            // The glyphs' ink is light; the terminal's background shows the dark modules.
            if (!upper && !lower) {
                line += "█";
            } else if (!upper) {
                line += "▀";
            } else if (!lower) {
                line += "▄";
            } else {
                line += " ";
            }
        }
        text += line + "████\n";
    }
    return text + light_line + repeat("▀", width);
}

util::Result<std::string> RenderQr(std::string_view payload) {
    auto too_long = [&] {
        return util::Errorf("pairing data of {} bytes is too long for a QR code", payload.size());
    };
    // The encoder works in two caller-owned buffers of the largest symbol's size (under 4 KiB
    // each), the first holding the payload on the way in.
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> data{};
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> code{};
    if (payload.size() > data.size()) return too_long();
    std::copy(payload.begin(), payload.end(), data.begin());
    // Level L exactly: unless told not to, the encoder raises the level whenever the payload
    // still fits in the same version.
    if (!qrcodegen_encodeBinary(data.data(), payload.size(), code.data(), qrcodegen_Ecc_LOW,
                                qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO,
                                /*boostEcl=*/false)) {
        return too_long();
    }
    const int size = qrcodegen_getSize(code.data());
    std::vector<std::vector<bool>> dark(static_cast<std::size_t>(size),
                                        std::vector<bool>(static_cast<std::size_t>(size)));
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            dark[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] =
                qrcodegen_getModule(code.data(), col, row);
        }
    }
    return RenderModules(dark);
}

}  // namespace qr
