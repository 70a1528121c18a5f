#include "support/account.hpp"

#include <sys/stat.h>

#include <ctime>

#include "json/writer.hpp"

namespace support {

std::string Base64URL(std::string_view bytes) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const unsigned char c : bytes) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            out += kAlphabet[(bits >> (count - 6)) & 63];
            count -= 6;
        }
    }
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    return out;
}

std::string TokenExpiringAt(std::int64_t exp) {
    return "eyJhbGciOiJIUzI1NiJ9." + Base64URL("{\"exp\":" + std::to_string(exp) + "}") +
           ".signature";
}

std::string ValidToken() {
    return TokenExpiringAt(static_cast<std::int64_t>(std::time(nullptr)) + 3600);
}

void WriteSignedInConfig(const Sandbox& sandbox, const std::string& token, std::string_view email) {
    const std::string text =
        "{\n  \"version\": \"2.0\",\n  \"auth\": {\n    \"token\": " + json::Quote(token) +
        ",\n    \"email\": " + json::Quote(email) +
        ",\n    \"login_at\": \"2024-01-01T00:00:00Z\"\n  },\n"
        "  \"pc_info\": {\n    \"hostname\": \"box\",\n    \"ssh_port\": 22,\n"
        "    \"ssh_username\": \"me\"\n  }\n}";
    sandbox.writeFile(".vopsel/config.json", text, 0600);
    ::chmod((sandbox.home() / ".vopsel").c_str(), 0700);
}

}  // namespace support
