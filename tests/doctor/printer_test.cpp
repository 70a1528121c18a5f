/*
 * Tests the Printer, which renders the doctor header, each CheckResult and the closing summary.
 * Everything it writes is captured through a Writer into a string and compared exactly. Colour is
 * a guard that sets termcolor's no-colour flag for a test. Its destructor always turns colour off
 * again, so escape codes from one test never reach the next.
 */
#include "doctor/printer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "termcolor/termcolor.hpp"

namespace doctor {
namespace {

// The destructor turns colour off whatever the flag was before, so nested guards all end with
// colour off.
struct Colour {
    explicit Colour(bool on) { termcolor::SetNoColor(!on); }
    ~Colour() { termcolor::SetNoColor(true); }
};

struct Captured {
    std::string text;
    Writer Appender() {
        return [this](std::string_view piece) { text += piece; };
    }
};

// The expected text shows the layout rules. The status picks the icon, and an unknown value such
// as 7 gets '?'. Later lines of an OK message are printed as is, while later lines of other
// statuses get six extra spaces. Then come the fix command, each details line, "Auto-fixed" and
// the fix error, in that order. An empty message leaves a trailing space after the label.
TEST(Printer, RendersEveryPartOfAResultWithoutColour) {
    Colour colour(false);
    Captured out;
    const Printer printer = NewPrinter(out.Appender());
    printer.PrintHeader("Diagnostics");
    printer.PrintResult({.name = "SSH", .message = "Port: 22, User: alice\nsecond"});
    printer.PrintResult({.name = "Remote Notification",
                         .status = CheckStatus::kWarning,
                         .message = "1 device(s) reachable, 1 unreachable\n      Hint: run it"});
    printer.PrintResult({.name = "mosh",
                         .status = CheckStatus::kError,
                         .message = "",
                         .fixable = true,
                         .fixed = true,
                         .fix_status = util::Error("boom"),
                         .fix_command = "brew install mosh",
                         .details = "a\nb"});
    printer.PrintResult(
        {.name = "Odd", .status = static_cast<CheckStatus>(7), .message = "x\ny", .fixable = true});
    EXPECT_EQ(out.text,
              "\n=== Diagnostics ===\n\n"
              " ✓ [SSH] Port: 22, User: alice\nsecond\n"
              " ⚠ [Remote Notification] 1 device(s) reachable, 1 unreachable\n"
              "            Hint: run it\n"
              " ✗ [mosh] \n"
              "      Fix: brew install mosh\n"
              "      a\n"
              "      b\n"
              "      ✓ Auto-fixed\n"
              "      ✗ Fix failed: boom\n"
              " ? [Odd] x\n"
              "      y\n");
}

// With colour on, the icon and label take the status colour and only OK messages are dimmed. An
// unknown status gets a plain '?' and a dimmed label.
TEST(Printer, ColoursIconLabelAndOkMessages) {
    Colour colour(true);
    Captured out;
    const Printer printer = NewPrinter(out.Appender());
    printer.PrintHeader("T");
    printer.PrintResult({.name = "SSH", .message = "fine"});
    printer.PrintResult({.name = "mosh", .status = CheckStatus::kWarning, .message = "missing"});
    printer.PrintResult({.name = "X", .status = CheckStatus::kError, .message = "bad"});
    printer.PrintResult({.name = "Q", .status = static_cast<CheckStatus>(-1), .message = "?"});
    EXPECT_EQ(out.text,
              "\n\x1b[1m=== T ===\x1b[0m\n\n"
              " \x1b[32m✓\x1b[0m \x1b[32m[SSH]\x1b[0m \x1b[2mfine\x1b[0m\n"
              " \x1b[33m⚠\x1b[0m \x1b[33m[mosh]\x1b[0m missing\n"
              " \x1b[31m✗\x1b[0m \x1b[31m[X]\x1b[0m bad\n"
              " ? \x1b[2m[Q]\x1b[0m ?\n");
}

// The statuses are cast from integers, where 0 is OK, 1 is a warning and 2 is an error. A 9 still
// counts toward the total but in none of the buckets, and buckets at zero are left out. Errors
// outrank warnings in the final line, and an empty list reads "All passed".
TEST(Printer, Summaries) {
    Colour colour(false);
    const auto results = [](const std::vector<std::int64_t>& statuses) {
        std::vector<CheckResult> list;
        list.reserve(statuses.size());
        for (auto s : statuses) list.push_back({.status = static_cast<CheckStatus>(s)});
        return list;
    };
    const struct {
        std::vector<std::int64_t> statuses;
        std::string text;
    } cases[] = {
        {{}, "\n Summary:  (total: 0)\n\n ✓ All passed\n"},
        {{0, 0, 0, 0, 0, 1, 2},
         "\n Summary: 5 passed, 1 warning(s), 1 error(s) (total: 7)\n\n"
         " ✗ Has errors, run 'vopsel doctor --fix' to auto-fix\n"},
        {{1, 1}, "\n Summary: 2 warning(s) (total: 2)\n\n ⚠ Has warnings\n"},
        {{2, 9},
         "\n Summary: 1 error(s) (total: 2)\n\n"
         " ✗ Has errors, run 'vopsel doctor --fix' to auto-fix\n"},
        {{0, 9}, "\n Summary: 1 passed (total: 2)\n\n ✓ All passed\n"},
    };
    for (const auto& c : cases) {
        Captured out;
        NewPrinter(out.Appender()).PrintSummary(results(c.statuses));
        EXPECT_EQ(out.text, c.text);
    }

    // This second guard turns colour on for the coloured summary. Both destructors later leave
    // colour off.
    Colour on(true);
    Captured out;
    NewPrinter(out.Appender()).PrintSummary(results({0, 1}));
    EXPECT_EQ(out.text,
              "\n \x1b[1mSummary: \x1b[0m\x1b[32m1 passed\x1b[0m, \x1b[33m1 warning(s)\x1b[0m "
              "(total: 2)\n\n\x1b[33m ⚠ Has warnings\x1b[0m\n");
}

}  // namespace
}  // namespace doctor
