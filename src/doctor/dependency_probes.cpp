/*
 * Fills unset dependency probes with the real TCP check and the runner's program search, and
 * probes sshd through them.
 */
#include "doctor/dependency_probes.hpp"

#include <chrono>

namespace doctor {

DependencyProbes Complete(DependencyProbes probes, platform::CommandRunner& runner) {
    if (!probes.check_tcp_port) probes.check_tcp_port = &net::CheckTcpPort;
    if (!probes.command_exists) {
        probes.command_exists = [&runner](std::string_view program) {
            return runner.Exists(program);
        };
    }
    return probes;
}

// Complete is used here only to get check_tcp_port; the system runner it fills command_exists from
// goes unused by this call.
bool SshdAnswers(std::int64_t port, const DependencyProbes& probes) {
    return net::LocalPortOpen(port, std::chrono::seconds(2),
                              Complete(probes, platform::SystemRunner()).check_tcp_port);
}

}  // namespace doctor
