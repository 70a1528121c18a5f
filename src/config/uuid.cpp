#include "config/uuid.hpp"

#include <sys/random.h>  // IWYU pragma: keep (getentropy on macOS)
#include <unistd.h>

#include <array>
#include <random>

#include "util/strings.hpp"

namespace config {

std::string GenerateUuid() {
    std::array<unsigned char, 16> bytes{};
    // getentropy reads the kernel's secure source on Linux, macOS and FreeBSD alike; it fails
    // only on a kernel without the call, where std::random_device finds the source its own way.
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        std::random_device device;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // the RFC 4122 variant
    const std::string hex =
        util::HexLower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace config
