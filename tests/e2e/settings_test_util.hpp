// What the runs of `doctor` and `uninstall` share: the settings their home starts with, and the
// path of the built binary as the tool names itself.
#pragma once

#include <filesystem>
#include <string>

namespace e2etest {

inline constexpr char kMachineId[] = "11111111-2222-4333-8444-555555555555";

inline std::string ConfigJson(int port, const std::string& extra = "") {
    return "{\n  \"version\": \"2.0\",\n  \"auth\": {\n    \"token\": \"\",\n    \"email\": \"\",\n"
           "    \"login_at\": \"\"\n  },\n  \"pc_info\": {\n    \"hostname\": \"mac\",\n"
           "    \"ssh_port\": " +
           std::to_string(port) + ",\n    \"ssh_username\": \"me\"\n  }" + extra + "\n}";
}

inline const std::string kBuiltBinary = std::filesystem::canonical(VOPSEL_BINARY).string();

}  // namespace e2etest
