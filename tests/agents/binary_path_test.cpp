// Finding the tool's own executable.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hook_test_util.hpp"

namespace {

namespace fs = std::filesystem;

class BinaryPathTest : public hooktest::HomeTest {
  protected:
    std::string file(const std::string& relative, mode_t mode) {
        std::string p = root_ + "/" + relative;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
        return p;
    }
};

TEST_F(BinaryPathTest, TakesTheFirstPlaceThatYieldsAPath) {
    std::string running = file("running/vopsel", 0755);
    std::string on_path = file("path/vopsel", 0755);
    std::string gobin = file("gobin/vopsel", 0644);
    std::string gopath = file("gopath/bin/vopsel", 0644);
    auto search = hooktest::searchIn(root_ + "/path");
    auto nowhere = hooktest::searchIn(root_ + "/none");

    using agents::resolveBinaryPath;
    EXPECT_EQ(resolveBinaryPath({running, search, gobin, gopath}), running);
    // After an update the kernel reports the replaced file as deleted.
    EXPECT_EQ(resolveBinaryPath({running + " (deleted)", search, "", ""}), on_path);
    EXPECT_EQ(resolveBinaryPath({std::nullopt, search, "", ""}), on_path);
    EXPECT_EQ(resolveBinaryPath({std::nullopt, nowhere, root_ + "/gobin", ""}), gobin);
    EXPECT_EQ(resolveBinaryPath({std::nullopt, nowhere, root_ + "/none", root_ + "/gopath"}),
              gopath);
    EXPECT_EQ(resolveBinaryPath({std::nullopt, nowhere, "", root_ + "/gopath:" + root_ + "/x"}),
              "vopsel");
    EXPECT_EQ(resolveBinaryPath({std::nullopt, nowhere, "", ""}), "vopsel");
}

TEST(BinaryPath, TheRunningTestIsFound) {
    auto sources = agents::currentBinaryPathSources();
    ASSERT_TRUE(sources.running.has_value());
    EXPECT_EQ(agents::resolveBinaryPath(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
