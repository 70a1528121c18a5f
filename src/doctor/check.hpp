// What every diagnostic check is: one piece of the setup tested, one result reported, and
// perhaps a repair.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.hpp"
#include "util/output.hpp"

namespace doctor {

// A signed 64-bit status; values outside the three named ones can occur and print as unknown.
enum class CheckStatus : std::int64_t {
    kOk = 0,
    kWarning = 1,
    kError = 2,
};

struct CheckResult {
    std::string name;
    CheckStatus status = CheckStatus::kOk;
    std::string message;  // one line, or several separated by "\n"
    bool fixable = false;
    bool fixed = false;       // set by Doctor::Fix when the repair worked
    util::Status fix_status;  // the repair's error, set by Doctor::Fix when it did not work
    std::string fix_command;
    std::string details;
};

class Check {
  public:
    virtual ~Check() = default;
    // Repairs what Run found; checks that cannot repair anything return a fixed error.
    virtual util::Status Fix() = 0;
    virtual std::string Name() const = 0;
    // Never fails as a call: every failure is a warning or error result.
    virtual CheckResult Run() = 0;
};

// Where output goes: the command chooses (standard output, or a test's capture).
using Writer = util::Writer;

}  // namespace doctor
