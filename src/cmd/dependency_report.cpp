/*
 * Prints one line per dependency and collects the names of those not ready. ProbeDependencies
 * fills unset probes from the system runner, asks whether sshd answers on the given port and
 * whether mosh and tmux exist, then reports all three in a fixed order.
 */
#include "cmd/dependency_report.hpp"

#include <functional>
#include <utility>

#include "platform/exec.hpp"
#include "termcolor/termcolor.hpp"
#include "util/output.hpp"

namespace cmd {
std::vector<std::string> ReportDependencies(const std::vector<DepCheck>& deps) {
    std::vector<std::string> missing;
    for (const DepCheck& dep : deps) {
        if (dep.ready) {
            util::Printf("  {} {} is ready\n", termcolor::OkText("✓"), dep.label);
        } else {
            util::Printf("  ⚠ {}\n", dep.message);
            // The name, not the label, is collected, because the install help is chosen by these
            // names.
            missing.push_back(dep.name);
        }
    }
    return missing;
}

util::Result<std::vector<std::string>> ProbeDependencies(std::int64_t ssh_port,
                                                         doctor::DependencyProbes probes) {
    probes = doctor::Complete(std::move(probes), platform::SystemRunner());
    const bool sshd = doctor::SshdAnswers(ssh_port, probes);
    const bool mosh = probes.command_exists("mosh");
    const bool tmux = probes.command_exists("tmux");
    return ReportDependencies({
        {"sshd", sshd, "sshd", "sshd is not running"},
        {"mosh", mosh, "mosh", "mosh is missing"},
        {"tmux", tmux, "tmux", "tmux is missing"},
    });
}

}  // namespace cmd
