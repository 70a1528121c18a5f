// A text as a JSON string, quoted and escaped as the product's writer does it, for the
// config files and request bodies the tests write by hand.
#pragma once

#include <string>
#include <string_view>

#include "json/document.hpp"
#include "json/writer.hpp"

namespace support {

inline std::string JsonQuote(std::string_view text) {
    return json::Write(json::Document(std::string(text)));
}

}  // namespace support
