// The probes of what a session from the phone needs on this computer: sshd answering on its
// port, and the programs the session runs (mosh, tmux). `pair` asks them before it pairs, and
// the doctor's SSH check asks the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "net/tcp_probe.hpp"
#include "platform/exec.hpp"

namespace doctor {

// A member left unset is the real thing: Complete fills it before anything calls it.
struct DependencyProbes {
    net::TcpProbe check_tcp_port;
    // Whether `program` is found on the search path.
    std::function<bool(std::string_view program)> command_exists;
};

// `probes` with each unset member filled: net::CheckTcpPort, and the search of `runner`,
// which must outlive the result.
DependencyProbes Complete(DependencyProbes probes, platform::CommandRunner& runner);

// Whether sshd answers on 127.0.0.1:`port` within 2 seconds; a port outside 1 to 65535 is
// not probed. An unset probe is net::CheckTcpPort.
bool SshdAnswers(std::int64_t port, const DependencyProbes& probes);

}  // namespace doctor
