// The SHA-256 of a text, for tests that write the checksum files a release would publish.
#pragma once

#include <string>
#include <string_view>

namespace support {

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace support
