#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "json/reader.hpp"
#include "support/sandbox.hpp"

namespace {

namespace stdfs = std::filesystem;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file the phone reads, byte for byte, as the tool writes it by hand.
std::string goldenDefaultFile() {
    return read(std::string(VOPSEL_TEST_DATA) + "/shortcuts/default.json");
}

class ShortcutsTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.apply();
    std::string home_ = sandbox_.home().string();

    std::string file() const { return home_ + "/.vopsel/shortcuts.json"; }
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 0777;
    }
};

TEST(Shortcuts, FormatStringArray) {
    EXPECT_EQ(config::formatStringArray({}, "      "), "[]");
    EXPECT_EQ(config::formatStringArray({"x"}, "      "), "[\n        \"x\"\n      ]");
    EXPECT_EQ(config::formatStringArray({"a", "b"}, "  "), "[\n    \"a\",\n    \"b\"\n  ]");
}

TEST(Shortcuts, DefaultFile) {
    const std::string text = config::DefaultShortcutsJSON();
    EXPECT_EQ(text, goldenDefaultFile());

    auto doc = json::Parse(text);
    ASSERT_TRUE(doc.ok());
    const auto& tools = (*doc)["tools"];
    ASSERT_EQ(tools.size(), 4u);
    const char* names[] = {"Claude", "Codex", "Gemini", "Opencode"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tools[i]["name"], names[i]);
}

TEST_F(ShortcutsTest, CreatesTheDefaultFileOnce) {
    ASSERT_TRUE(config::InitShortcutsFile().ok());
    EXPECT_EQ(read(file()), goldenDefaultFile());
    EXPECT_EQ(modeOf(home_ + "/.vopsel"), 0700u);
    EXPECT_EQ(modeOf(file()), 0644u);

    for (const std::string edited : {"{\"tools\": []}", "not json", ""}) {
        std::ofstream(file(), std::ios::trunc) << edited;
        ASSERT_TRUE(config::InitShortcutsFile().ok());
        EXPECT_EQ(read(file()), edited);
    }
    stdfs::remove(file());
    stdfs::create_directory(file());
    EXPECT_TRUE(config::InitShortcutsFile().ok());
    EXPECT_TRUE(stdfs::is_directory(file()));
}

}  // namespace
