#include "config/uuid.hpp"

#include <sys/random.h>  // IWYU pragma: keep (getentropy on macOS)
#include <unistd.h>

#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace config {
namespace {

std::uint32_t RandomUint32() {
    unsigned char bytes[4];
    // getentropy reads the kernel's secure source on Linux, macOS and FreeBSD alike.
    if (getentropy(bytes, sizeof bytes) != 0) return std::random_device{}();
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

std::string GenerateUuid() {
    const std::uint32_t w1 = RandomUint32();
    const std::uint32_t w2 = RandomUint32();
    const std::uint32_t w3 = RandomUint32();
    const std::uint32_t w4 = RandomUint32();
    const std::uint32_t w5 = RandomUint32();
    const std::uint32_t w6 = RandomUint32();
    const std::uint64_t node = (std::uint64_t{w5} << 16) | (w6 & 0xFFFF);
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", w1, w2 & 0xFFFF,
                       (w3 & 0x0FFF) | 0x4000, (w4 & 0x3FFF) | 0x8000, node);
}

}  // namespace config
