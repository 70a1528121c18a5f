// File permissions as an ordinary user meets them, also for a suite run as root.
#pragma once

#include <functional>

namespace support {

// Runs `body` on a thread of its own whose effective capabilities lack the overrides of file
// permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER): root then meets a file's
// mode as its owner would. Capabilities belong to a thread, so the rest of the test process
// keeps its own. False, with `body` not run, when the capabilities cannot be read or set.
bool RunAsOrdinaryUser(const std::function<void()>& body);

}  // namespace support
