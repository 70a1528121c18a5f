// `vopsel doctor` with its edges replaceable in tests: the console the questions are asked
// on, where output goes, and what the checks touch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "doctor/check.hpp"
#include "doctor/doctor.hpp"
#include "doctor/environment.hpp"
#include "platform/console.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace cmd {

cli::Command& DoctorCmd();
util::Status RunDoctor(const util::Context& context, const std::vector<std::string>& args,
                       const cli::FlagMap& flags);

// The doctor run with its seams `env`, unset ones the real thing (`context` for the
// context): env.out takes all output, env.err the settings' warnings, and env.console
// answers the repair prompts. A cancellation of `context` (a
// signal) ends the run: the program under way is killed, the section or check under way is
// not reported, a prompt is declined, and "Cancelled." takes the place of everything after it.
util::Status DoctorWith(const util::Context& context, doctor::Environment env);

// The system overview of the settings, written to `out`. Its runs of the Tailscale client
// end when `context` is cancelled; nothing is written then, and the answer is false.
bool PrintSystemOverview(const util::Context& context, const config::Config& settings,
                         tailscale::Client& tailscale, const doctor::Writer& out);

// Asks "Fix now?" and repairs on an empty answer, y or yes (any case, white space around
// it); the end of the input counts as an empty answer. A cancellation of `context` at the
// prompt declines with a line break; one during the repair leaves its outcome unreported.
void PromptAndFix(const util::Context& context, doctor::Doctor& doctor, doctor::CheckResult& result,
                  platform::Console& console, const doctor::Writer& out);

// The answer of a prompt: lower-cased, white space (Unicode's, the line break included)
// trimmed; empty at the end of the input or on a read error; nullopt when `context` is
// cancelled, before or while the prompt waits.
std::optional<std::string> ReadAnswer(const util::Context& context, platform::Console& console);

}  // namespace cmd
