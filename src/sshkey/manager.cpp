#include "sshkey/manager.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/user.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace sshkey {
namespace {

constexpr std::array<std::string_view, 5> kAcceptedTypes = {
    "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"};

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        if (const auto space = util::SpaceLengthAt(text, i); space > 0) {
            if (start != std::string_view::npos) fields.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
            i += space;
            continue;
        }
        if (start == std::string_view::npos) start = i;
        i += util::DecodeRune(text, i).second;
    }
    if (start != std::string_view::npos) fields.push_back(text.substr(start));
    return fields;
}

// The type and the key data as sshd reads them: blanks and tabs alone separate them. Any other
// white space stays inside a field, so a no-break space between type and data fails the checks
// here as it would fail sshd.
std::vector<std::string_view> OpenSshFields(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    std::vector<std::string_view> fields;
    for (std::size_t start = text.find_first_not_of(kBlanks);
         start != std::string_view::npos && fields.size() < 2;
         start = text.find_first_not_of(kBlanks, start)) {
        const std::size_t end = std::min(text.find_first_of(kBlanks, start), text.size());
        fields.push_back(text.substr(start, end - start));
        start = end;
    }
    return fields;
}

bool IsControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// The key text as it is stored: trailing white space (a line feed the phone may add) goes.
std::string_view KeyText(std::string_view key) {
    return util::TrimRightUnicodeSpace(key);
}

// The key data of an authorized_keys line that starts with options: the options run to the
// first white space outside double quotes (a backslash escapes a quote inside them), then
// come the type and the data.
std::string_view DataAfterOptions(std::string_view line) {
    bool quoted = false;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) break;
    }
    if (quoted || i >= line.size()) return {};
    const auto rest = Fields(line.substr(i));
    return rest.size() >= 2 ? rest[1] : std::string_view();
}

// Key types start so; option names never do.
bool StartsWithKeyType(std::string_view field) {
    return field.starts_with("ssh-") || field.starts_with("ecdsa-") || field.starts_with("sk-");
}

bool HoldsKeyData(std::string_view content, std::string_view data) {
    std::size_t start = 0;
    while (start <= content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        const std::string_view line = util::TrimUnicodeSpace(content.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto fields = Fields(line);
        if (fields.size() >= 2 && fields[1] == data) return true;
        // A restricted copy of the key counts: an unrestricted one must not be added beside it.
        if (!StartsWithKeyType(fields[0]) && DataAfterOptions(line) == data) return true;
    }
    return false;
}

}  // namespace

Manager::Manager(const std::string& ssh_dir)
    : ssh_dir_(platform::CleanPath(ssh_dir)),
      authorized_keys_(platform::JoinPath(ssh_dir_, "authorized_keys")) {}

util::Status Manager::ValidatePublicKey(std::string_view key) const {
    const std::string_view text = KeyText(key);
    // One line only: a line feed inside the text would smuggle in a second key or options.
    if (text.size() > kMaxKeyTextBytes)
        return util::Errorf("invalid public key format: longer than {} bytes", kMaxKeyTextBytes);
    for (const char c : text) {
        if (IsControl(static_cast<unsigned char>(c)))
            return util::Error("invalid public key format: control character in key text");
    }
    const auto fields = OpenSshFields(text);
    if (fields.size() < 2) return util::Error("invalid public key format: insufficient fields");
    bool accepted = false;
    for (const auto type : kAcceptedTypes) accepted = accepted || fields[0] == type;
    if (!accepted) return util::Errorf("invalid public key type: {}", fields[0]);
    if (auto decoded = util::Base64Decode(fields[1]); !decoded)
        return decoded.error().Wrap("invalid public key data");
    return util::Ok();
}

util::Result<bool> Manager::ContainsKey(std::string_view key) const {
    auto info = platform::StatExisting(authorized_keys_);
    if (!info) return info.error();
    if (!*info) return false;
    auto content = platform::ReadFile(authorized_keys_);
    if (!content) return content.error();
    const auto fields = Fields(KeyText(key));
    if (fields.size() < 2) return false;
    return HoldsKeyData(*content, fields[1]);
}

util::Status Manager::AddPublicKey(std::string_view key, const util::Context* context) const {
    if (auto valid = ValidatePublicKey(key); !valid) return valid;
    auto present = ContainsKey(key);
    if (!present) return present.error().Wrap("failed to check existing key");
    if (*present) return util::Ok();
    if (auto made = platform::MkdirAll(ssh_dir_, 0700); !made)
        return made.error().Wrap("failed to create .ssh directory");
    const std::string_view text = KeyText(key);
    const std::string data(Fields(text)[1]);
    std::string line(text);
    line += '\n';
    // The presence test again under the file's lock: another addition may have come between.
    auto appended = platform::AppendLocked(
        authorized_keys_, line, 0600,
        [&data](std::string_view content) { return !HoldsKeyData(content, data); },
        {.context = context});
    if (!appended) return appended.error().Wrap("failed to write authorized_keys");
    return util::Ok();
}

util::Result<Manager> NewManager() {
    auto home = platform::HomeDir();
    if (!home)
        return home.error()
            .Wrap("failed to get user home directory")
            .Wrap("failed to get .ssh directory");
    return Manager(platform::JoinPath(*home, ".ssh"));
}

}  // namespace sshkey
