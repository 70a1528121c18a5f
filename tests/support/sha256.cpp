/*
 * Hashes a text with OpenSSL's one-shot EVP_Digest and renders the 32-byte SHA-256 digest as
 * hexadecimal through util::HexLower.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include "util/strings.hpp"

namespace support {

std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return util::HexLower({reinterpret_cast<const char*>(digest), length});
}

}  // namespace support
