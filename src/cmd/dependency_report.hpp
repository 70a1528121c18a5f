// What `pair` checks before it hands out the connection details: sshd answering, mosh and
// tmux installed, each reported on a line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doctor/dependency_probes.hpp"
#include "util/error.hpp"

namespace cmd {

// One dependency to check and report.
struct DepCheck {
    std::string name;     // reported as missing and used to choose the install help
    bool ready = false;   // result of the probe
    std::string label;    // printed in the ready line
    std::string message;  // printed when not ready
};

// Probes sshd on 127.0.0.1:`ssh_port` (2 seconds), mosh and tmux, and reports them; unset
// probes ask the system's runner.
// ReportDependencies prints one line per dependency, ready or not, and returns the names of
// the missing ones in the order given (sshd, mosh, tmux).
util::Result<std::vector<std::string>> ProbeDependencies(std::int64_t ssh_port,
                                                         doctor::DependencyProbes probes);
std::vector<std::string> ReportDependencies(const std::vector<DepCheck>& deps);

}  // namespace cmd
