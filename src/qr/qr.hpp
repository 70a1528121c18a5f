// A QR code drawn as terminal text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace qr {

// The QR symbol of `payload` (byte mode, level L, the smallest version that holds it) as the
// terminal text `pair` prints: half-block characters whose ink draws the light modules, in a
// quiet zone of four modules. Fails when no symbol holds the payload.
util::Result<std::string> RenderQr(std::string_view payload);

// The text form of a module matrix, `dark` holding rows of `size` modules each.
std::string RenderModules(const std::vector<std::vector<bool>>& dark);

}  // namespace qr
