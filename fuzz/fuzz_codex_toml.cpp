// Codex's config.toml as the hook installer rewrites it: any text that parses must encode
// into TOML that parses back, and encoding that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toml/toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = tomldoc::ParseToml(text);
    if (!document) return 0;
    const std::string written = tomldoc::EncodeToml(*document);
    auto again = tomldoc::ParseToml(written);
    if (!again) __builtin_trap();
    if (tomldoc::EncodeToml(*again) != written) __builtin_trap();
    return 0;
}
