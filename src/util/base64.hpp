// Base64 (RFC 4648) in two forms: the standard alphabet with "=" padding (HTTP Basic
// credentials, OpenSSH key data) and the URL-safe alphabet without padding (the parts of a
// JSON Web Token).
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

enum class Base64Encoding {
    kStandard,  // A-Z a-z 0-9 + /, padded with "="
    kRawUrl,    // A-Z a-z 0-9 - _, no padding
};

std::string Base64Encode(std::string_view bytes,
                         Base64Encoding encoding = Base64Encoding::kStandard);

// The decoded bytes. Carriage returns and line feeds are skipped; bits left over in the last
// character are ignored. An error names the zero-based offset of the fault the way the usual
// decoders do: "illegal base64 data at input byte 2".
Result<std::string> Base64Decode(std::string_view text,
                                 Base64Encoding encoding = Base64Encoding::kStandard);

}  // namespace util
