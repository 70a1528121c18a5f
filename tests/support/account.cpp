/*
 * Builds sign-in tokens whose middle part carries a chosen expiry, and writes a config file
 * holding one so that tests can start signed in. ValidToken takes its expiry from the current
 * clock, and WriteSignedInConfig tightens the directory's mode after the file is written.
 */
#include "support/account.hpp"

#include <sys/stat.h>

#include <ctime>

#include "support/json_text.hpp"
#include "util/base64.hpp"

namespace support {

std::string TokenExpiringAt(std::int64_t exp) {
    // Only the middle part is computed: exp 1700000000 gives {"exp":1700000000} in the kRawUrl
    // encoding, between two fixed parts.
    return "eyJhbGciOiJIUzI1NiJ9." +
           util::Base64Encode("{\"exp\":" + std::to_string(exp) + "}",
                              util::Base64Encoding::kRawUrl) +
           ".signature";
}

std::string ValidToken() {
    return TokenExpiringAt(static_cast<std::int64_t>(std::time(nullptr)) + 3600);
}

void WriteSignedInConfig(const Sandbox& sandbox, const std::string& token, std::string_view email) {
    const std::string text =
        "{\n  \"version\": \"2.0\",\n  \"auth\": {\n    \"token\": " + support::JsonQuote(token) +
        ",\n    \"email\": " + support::JsonQuote(email) +
        ",\n    \"login_at\": \"2024-01-01T00:00:00Z\"\n  },\n"
        "  \"pc_info\": {\n    \"hostname\": \"box\",\n    \"ssh_port\": 22,\n"
        "    \"ssh_username\": \"me\"\n  }\n}";
    sandbox.WriteFile(".vopsel/config.json", text, 0600);
    ::chmod((sandbox.Home() / ".vopsel").c_str(), 0700);
}

}  // namespace support
