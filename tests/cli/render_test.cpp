/*
 * Tests the help renderer: WrapText reflowing descriptions to a byte width, and HelpText choosing
 * which sections to print for a command. The help texts for the parent, bare, hidden-only and
 * epilogue commands show the section order (description, epilogue, commands, flags) and the column
 * padding.
 */
#include "cli/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace cli {
namespace {

// Text that fits stays one line with its newlines and indent intact; longer text splits on white
// space and collapses runs, and a word longer than the width gets a line to itself.
TEST(WrapText, ShortTextStaysWholeLongTextIsReflowed) {
    EXPECT_EQ(WrapText("a\n  b", 70), std::vector<std::string>{"a\n  b"});
    EXPECT_EQ(WrapText("", 70), std::vector<std::string>{""});
    // Split at every kind of white space, no-break space and U+2028 included.
    EXPECT_EQ(WrapText("one\ttwo\u00a0three\u2028four  \n five", 10),
              (std::vector<std::string>{"one two", "three four", "five"}));
    // At 18 bytes the text exceeds 10, and the 12-byte word cannot share a line.
    EXPECT_EQ(WrapText("ab " + std::string(12, 'x') + " cd", 10),
              (std::vector<std::string>{"ab", std::string(12, 'x'), "cd"}));
    // Only white space, longer than the width, leaves no lines at all.
    EXPECT_TRUE(WrapText(std::string(80, ' '), 70).empty());
    // Width counts bytes: "é" is two.
    EXPECT_EQ(WrapText("\u00e9\u00e9\u00e9 \u00e9\u00e9 x", 10),
              (std::vector<std::string>{"\u00e9\u00e9\u00e9", "\u00e9\u00e9 x"}));
    // Invalid UTF-8 stays inside its word.
    EXPECT_EQ(WrapText("a\xff\xc2 b c d e f", 6),
              (std::vector<std::string>{"a\xff\xc2 b", "c d e", "f"}));
}

// Short help stands in when there is no long help; hidden children are skipped; names pad to 16
// columns plus a space, counting "été" as three, and longer names get one space; flags without a
// letter are indented to line up with "-q, ".
TEST(RenderHelp, SectionsAppearOnlyWhenThereIsSomethingToShow) {
    Command hidden{.name = "secret", .short_help = "Hidden", .hidden = true};
    Command bare{.name = "bare"};
    Command visible{.name = "\u00e9t\u00e9", .short_help = "Accented"};
    Command longname{.name = "a-very-long-command-name", .short_help = "Long"};
    Command parent{.name = "parent",
                   .short_help = "Only short",
                   .flags = {{"x", "", "Plain", ""}, {"a-very-long-flag-name", "q", "Long", ""}},
                   .sub_commands = {&longname, &hidden, &visible}};
    EXPECT_EQ(HelpText(parent),
              "Only short\n"
              "\n"
              "Commands:\n"
              "  a-very-long-command-name Long\n"
              "  \u00e9t\u00e9              Accented\n"
              "\n"
              "Flags:\n"
              "        --x            Plain\n"
              "    -q, --a-very-long-flag-name Long\n");
    // A command with no description, children or flags prints only a usage line.
    EXPECT_EQ(HelpText(bare), "Usage: bare\n");
    Command only_hidden{.name = "p", .long_help = "Text", .sub_commands = {&hidden}};
    // A parent whose only child is hidden prints no Commands section.
    EXPECT_EQ(HelpText(only_hidden), "Text\n");
    // The epilogue follows the description, as given, and comes before the commands.
    Command with_epilogue{.name = "root",
                          .long_help = "About",
                          .epilogue = "\nQuick:\n  root x\n",
                          .sub_commands = {&bare}};
    EXPECT_EQ(HelpText(with_epilogue),
              "About\n"
              "\n"
              "Quick:\n"
              "  root x\n"
              "\n"
              "Commands:\n"
              "  bare             \n");
}

}  // namespace
}  // namespace cli
