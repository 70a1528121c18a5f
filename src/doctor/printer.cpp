// The doctor's console output. Every glyph, blank and line break here reaches the user as
// is; colour comes and goes with the process's colour switch.
#include <fmt/format.h>

#include "doctor/doctor.hpp"
#include "termcolor/termcolor.hpp"

namespace doctor {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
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
    return Printer(writer ? std::move(writer) : StdoutWriter());
}

std::string Printer::getStatusIcon(CheckStatus status) const {
    switch (status) {
        case StatusOK:
            return termcolor::Ok("✓");
        case StatusWarning:
            return termcolor::Warn("⚠");
        case StatusError:
            return termcolor::Err("✗");
    }
    return "?";
}

void Printer::PrintHeader(std::string_view title) const {
    writer_("\n" + termcolor::BoldText(fmt::format("=== {} ===", title)) + "\n\n");
}

void Printer::PrintResult(const CheckResult& result) const {
    std::string out = " " + getStatusIcon(result.Status) + " ";
    const std::string label = "[" + result.Name + "]";
    switch (result.Status) {
        case StatusOK:
            out += termcolor::SprintfOk("{}", label);
            break;
        case StatusWarning:
            out += termcolor::SprintfWarn("{}", label);
            break;
        case StatusError:
            out += termcolor::SprintfErr("{}", label);
            break;
        default:
            out += termcolor::Dim(label);
    }
    out += " ";

    if (result.Status == StatusOK) {
        out += termcolor::Dim(result.Message) + "\n";
    } else {
        const auto lines = splitLines(result.Message);
        out += std::string(lines.front()) + "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) out += fmt::format("      {}\n", lines[i]);
    }

    if (result.Fixable && !result.FixCommand.empty()) {
        out += fmt::format("      {}\n", termcolor::Dim("Fix: " + result.FixCommand));
    }
    if (!result.Details.empty()) {
        for (const auto line : splitLines(result.Details)) {
            out += fmt::format("      {}\n", termcolor::Dim(line));
        }
    }
    if (result.Fixed) out += fmt::format("      {}\n", termcolor::Ok("✓ Auto-fixed"));
    if (result.Error) {
        out +=
            fmt::format("      {}\n", termcolor::Err("✗ Fix failed: " + result.Error->message()));
    }
    writer_(out);
}

void Printer::PrintSummary(const std::vector<CheckResult>& results) const {
    const auto counts = CountByStatus(results);
    const auto count = [&](CheckStatus status) {
        const auto it = counts.find(status);
        return it == counts.end() ? 0 : it->second;
    };
    const int passed = count(StatusOK);
    const int warnings = count(StatusWarning);
    const int errors = count(StatusError);

    std::string out = "\n " + termcolor::BoldText("Summary: ");
    if (passed > 0) out += termcolor::Ok(fmt::format("{} passed", passed));
    if (warnings > 0) {
        if (passed > 0) out += ", ";
        out += termcolor::Warn(fmt::format("{} warning(s)", warnings));
    }
    if (errors > 0) {
        if (passed > 0 || warnings > 0) out += ", ";
        out += termcolor::Err(fmt::format("{} error(s)", errors));
    }
    out += fmt::format(" (total: {})\n\n", results.size());
    if (errors > 0) {
        out += termcolor::Err(" ✗ Has errors, run 'vopsel doctor --fix' to auto-fix");
    } else if (warnings > 0) {
        out += termcolor::Warn(" ⚠ Has warnings");
    } else {
        out += termcolor::Ok(" ✓ All passed");
    }
    writer_(out + "\n");
}

}  // namespace doctor
