/*
 * Builds the text of the pairing payload.
 */
#include "config/endpoints.hpp"

#include <fmt/format.h>

namespace config {

std::string PairingPayload(std::string_view ip, std::int64_t ssh_port, std::string_view user,
                           std::string_view name, int key_port, std::string_view token) {
    const std::string_view sep = kPairingSeparator;
    return fmt::format("{}{}{}{}{}{}{}{}{}{}{}", ip, sep, ssh_port, sep, user, sep, name, sep,
                       key_port, sep, token);
}

}  // namespace config
