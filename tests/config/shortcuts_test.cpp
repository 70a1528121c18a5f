/*
 * Tests the shortcuts file: the JSON array formatter, the parsed default with its four tools, and
 * InitShortcutsFile. The first call writes the golden bytes with mode 0644 inside a 0700 folder.
 * Afterwards it leaves any existing entry at that path alone, whether edited text, an empty file
 * or a directory.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/shortcuts.hpp"
#include "json/reader.hpp"
#include "support/sandbox.hpp"

namespace {

namespace stdfs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file the phone reads, byte for byte, as the tool writes it by hand.
std::string GoldenDefaultFile() {
    // VOPSEL_TEST_DATA supplies the data folder's path as a string macro.
    return Read(std::string(VOPSEL_TEST_DATA) + "/shortcuts/default.json");
}

class ShortcutsTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.Apply();
    std::string home_ = sandbox_.Home().string();

    std::string File() const { return home_ + "/.vopsel/shortcuts.json"; }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 0777;
    }
};

TEST(Shortcuts, FormatStringArray) {
    // An empty list stays on one line. Otherwise each element goes on its own line two spaces
    // deeper than the given indent, and the closing bracket lines up with the indent.
    EXPECT_EQ(config::FormatStringArray({}, "      "), "[]");
    EXPECT_EQ(config::FormatStringArray({"x"}, "      "), "[\n        \"x\"\n      ]");
    EXPECT_EQ(config::FormatStringArray({"a", "b"}, "  "), "[\n    \"a\",\n    \"b\"\n  ]");
}

// The bytes are the golden's (CreatesTheDefaultFileOnce); here, that the phone can read them.
TEST(Shortcuts, DefaultFileIsJsonWithTheFourTools) {
    auto doc = json::Parse(config::DefaultShortcutsJson());
    ASSERT_TRUE(doc.Ok());
    const auto& tools = (*doc)["tools"];
    ASSERT_EQ(tools.size(), 4u);
    const char* names[] = {"Claude", "Codex", "Gemini", "Opencode"};
    // Order matters, because the names are compared by index.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tools[i]["name"], names[i]);
}

TEST_F(ShortcutsTest, CreatesTheDefaultFileOnce) {
    ASSERT_TRUE(config::InitShortcutsFile().Ok());
    EXPECT_EQ(Read(File()), GoldenDefaultFile());
    EXPECT_EQ(ModeOf(home_ + "/.vopsel"), 0700u);
    EXPECT_EQ(ModeOf(File()), 0644u);

    // Each edit, even invalid JSON or an empty file, must survive the next call untouched.
    for (const std::string edited : {"{\"tools\": []}", "not json", ""}) {
        std::ofstream(File(), std::ios::trunc) << edited;
        ASSERT_TRUE(config::InitShortcutsFile().Ok());
        EXPECT_EQ(Read(File()), edited);
    }
    stdfs::remove(File());
    // A directory at the file's path also counts as present, so the call succeeds and does not
    // replace it.
    stdfs::create_directory(File());
    EXPECT_TRUE(config::InitShortcutsFile().Ok());
    EXPECT_TRUE(stdfs::is_directory(File()));
}

}  // namespace
