#include "config/machine_id.hpp"

#include "config/directory.hpp"
#include "config/uuid.hpp"
#include "platform/file.hpp"
#include "platform/user.hpp"

namespace config {

util::Result<std::string> GetOrCreateMachineId() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string path = GetMachineIdPath();
    if (auto existing = platform::ReadFile(path); existing && !existing->empty()) return *existing;

    std::string id = GenerateUuid();
    if (auto dir = EnsureConfigDir(); !dir) return dir.error();
    // Written whole or not at all: an empty file left by a full disk would be kept for good.
    if (auto written = platform::ReplaceFile(path, id, {.new_file_mode = kFileMode}); !written) {
        return written.error().Wrap("failed to save machine-id");
    }
    return id;
}

}  // namespace config
