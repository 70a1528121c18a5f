// The manager of ~/.ssh/authorized_keys, to which the key-receive endpoint hands the key the
// phone posts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/context.hpp"
#include "util/error.hpp"

namespace sshkey {

// Longest key text accepted (after trailing white space is removed).
inline constexpr std::size_t kMaxKeyTextBytes = 16 * 1024;

// Owns ~/.ssh/authorized_keys. Holds two paths and nothing else; every call reads the file
// afresh, so one manager may be used from several threads.
class Manager {
  public:
    // Paths under `ssh_dir` (tests point it at a temporary directory).
    explicit Manager(const std::string& ssh_dir);

    // Accepts one line of OpenSSH public-key text: trailing white space is dropped; the text
    // must then hold no control character (other than tab) and be at most kMaxKeyTextBytes
    // long, start with an accepted key type ("ssh-rsa", "ssh-ed25519",
    // "ecdsa-sha2-nistp256/384/521") and have base64 key data as its second field. Errors:
    // "invalid public key format: insufficient fields", "invalid public key type: <type>",
    // "invalid public key data: illegal base64 data at input byte <n>", ...
    util::Status ValidatePublicKey(std::string_view key) const;

    // True when authorized_keys holds a line with the same key data as `key`, also when that
    // line carries options (`command="..." ssh-ed25519 DATA`). A missing file holds nothing.
    util::Result<bool> ContainsKey(std::string_view key) const;

    // Validates, tests for presence and appends the key as one line (file 0600 in a 0700
    // ~/.ssh when they are new; an existing file keeps its mode). Success also when the key
    // was already there and nothing was written. The append takes a lock on the file and
    // repeats the presence test under it, so two additions never write the key twice. The lock
    // is waited for a few seconds at most ("failed to write authorized_keys: <path> is locked
    // by another process"), less when `context` is cancelled first, and nothing is written
    // after that.
    util::Status AddPublicKey(std::string_view key, const util::Context* context = nullptr) const;

  private:
    std::string ssh_dir_;
    std::string authorized_keys_;
};

// The manager of the current user's ~/.ssh (home from platform::HomeDir()). Fails with
// "failed to get .ssh directory: failed to get user home directory: ...".
util::Result<Manager> NewManager();

}  // namespace sshkey
