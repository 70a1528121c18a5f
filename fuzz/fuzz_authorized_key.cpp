// The key text the phone posts, as authorized_keys takes it: validation must end without a
// crash, and a key it accepts must go into the file as exactly one line, be found there
// afterwards and never be written twice.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "sshkey/manager.hpp"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& SshDir() {
    static const std::string kDir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzzkey.XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr);
        return pattern + "/.ssh";
    }();
    return kDir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view key(reinterpret_cast<const char*>(data), size);
    const sshkey::Manager manager(SshDir());
    if (!manager.ValidatePublicKey(key)) return 0;

    const std::string path = SshDir() + "/authorized_keys";
    std::filesystem::remove(path);
    Check(manager.AddPublicKey(key).Ok());
    const std::string once = ReadAll(path);
    Check(!once.empty() && once.back() == '\n');
    Check(once.find('\n') == once.size() - 1);
    Check(once.find('\r') == std::string::npos);
    auto present = manager.ContainsKey(key);
    Check(present.Ok() && *present);
    Check(manager.AddPublicKey(key).Ok());
    Check(ReadAll(path) == once);
    return 0;
}
