// Every glyph, blank and line break here reaches the user as is; colour comes and goes with
// the process's colour switch.
#include "doctor/printer.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "doctor/doctor.hpp"
#include "termcolor/termcolor.hpp"
#include "util/error.hpp"

namespace doctor {

namespace {

// Views into `text`, which must outlive them. An empty text gives one empty piece, and a trailing
// newline gives a final empty piece, so the result is never empty and front() is always valid.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

Printer NewPrinter(Writer writer) {
    return Printer(std::move(writer));
}

std::string Printer::GetStatusIcon(CheckStatus status) const {
    switch (status) {
        case CheckStatus::kOk:
            return termcolor::OkText("✓");
        case CheckStatus::kWarning:
            return termcolor::WarnText("⚠");
        case CheckStatus::kError:
            return termcolor::ErrText("✗");
    }
    // Reached only for a status outside the three enumerators.
    return "?";
}

void Printer::PrintHeader(std::string_view title) const {
    writer_("\n" + termcolor::BoldText(fmt::format("=== {} ===", title)) + "\n\n");
}

void Printer::PrintResult(const CheckResult& result) const {
    // Layout is one space, icon, space, coloured "[name]", space, then the message. Continuation
    // lines, the fix hint, details and fix outcome follow, each indented six spaces.
    std::string out = " " + GetStatusIcon(result.status) + " ";
    const std::string label = "[" + result.name + "]";
    switch (result.status) {
        case CheckStatus::kOk:
            out += termcolor::SprintfOk("{}", label);
            break;
        case CheckStatus::kWarning:
            out += termcolor::SprintfWarn("{}", label);
            break;
        case CheckStatus::kError:
            out += termcolor::SprintfErr("{}", label);
            break;
        default:
            out += termcolor::DimText(label);
    }
    out += " ";

    if (result.status == CheckStatus::kOk) {
        // An OK message is dimmed whole, so any embedded newlines are not re-indented, unlike the
        // branch below.
        out += termcolor::DimText(result.message) + "\n";
    } else {
        // SplitLines never returns an empty vector, so front() holds even for an empty message.
        const auto lines = SplitLines(result.message);
        out += std::string(lines.front()) + "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) out += fmt::format("      {}\n", lines[i]);
    }

    if (result.fixable && !result.fix_command.empty()) {
        out += fmt::format("      {}\n", termcolor::DimText("Fix: " + result.fix_command));
    }
    if (!result.details.empty()) {
        for (const auto line : SplitLines(result.details)) {
            out += fmt::format("      {}\n", termcolor::DimText(line));
        }
    }
    if (result.fixed) out += fmt::format("      {}\n", termcolor::OkText("✓ Auto-fixed"));
    // A fix_status holding an error is shown whether or not `fixed` is set.
    if (!result.fix_status) {
        out += fmt::format("      {}\n", termcolor::ErrText("✗ Fix failed: " +
                                                            result.fix_status.error().Message()));
    }
    writer_(out);
}

void Printer::PrintSummary(const std::vector<CheckResult>& results) const {
    // A status absent from the counts reads as zero. Zero counts are left out of the list, so an
    // empty result set prints "Summary:  (total: 0)" followed by "All passed".
    const auto counts = CountByStatus(results);
    const auto count = [&](CheckStatus status) {
        const auto it = counts.find(status);
        return it == counts.end() ? 0 : it->second;
    };
    const int passed = count(CheckStatus::kOk);
    const int warnings = count(CheckStatus::kWarning);
    const int errors = count(CheckStatus::kError);

    std::vector<std::string> counted;
    if (passed > 0) counted.push_back(termcolor::OkText(fmt::format("{} passed", passed)));
    if (warnings > 0)
        counted.push_back(termcolor::WarnText(fmt::format("{} warning(s)", warnings)));
    if (errors > 0) counted.push_back(termcolor::ErrText(fmt::format("{} error(s)", errors)));
    std::string out = "\n " + termcolor::BoldText("Summary: ") +
                      fmt::format("{} (total: {})\n\n", fmt::join(counted, ", "), results.size());
    // Errors take precedence over warnings, and only the error line suggests the fix command.
    if (errors > 0) {
        out += termcolor::ErrText(" ✗ Has errors, run 'vopsel doctor --fix' to auto-fix");
    } else if (warnings > 0) {
        out += termcolor::WarnText(" ⚠ Has warnings");
    } else {
        out += termcolor::OkText(" ✓ All passed");
    }
    writer_(out + "\n");
}

}  // namespace doctor
