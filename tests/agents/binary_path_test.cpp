// Finding the tool's own executable.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hook_test_util.hpp"

namespace {

namespace fs = std::filesystem;

class BinaryPathTest : public hooktest::HomeTest {
  protected:
    // Writes a shell script at root_/relative with the given mode, creating its parent
    // directories, and returns its path.
    std::string File(const std::string& relative, mode_t mode) {
        std::string p = root_ + "/" + relative;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
        return p;
    }
};

TEST_F(BinaryPathTest, TakesTheFirstPlaceThatYieldsAPath) {
    std::string running = File("running/vopsel", 0755);
    std::string on_path = File("path/vopsel", 0755);
    // These two copies lack the execute bit, yet the expectations below still pick them, so the
    // GOBIN and GOPATH places are taken whatever the file mode.
    std::string gobin = File("gobin/vopsel", 0644);
    std::string gopath = File("gopath/bin/vopsel", 0644);
    auto search = hooktest::SearchIn(root_ + "/path");
    auto nowhere = hooktest::SearchIn(root_ + "/none");

    using agents::ResolveBinaryPath;
    // The order tried: the running executable, then the search of the path, then GOBIN, then
    // GOPATH's bin; the bare name "vopsel" comes last.
    EXPECT_EQ(ResolveBinaryPath({running, search, gobin, gopath}), running);
    // After an update the kernel reports the replaced file as deleted.
    EXPECT_EQ(ResolveBinaryPath({running + " (deleted)", search, "", ""}), on_path);
    EXPECT_EQ(ResolveBinaryPath({std::nullopt, search, "", ""}), on_path);
    EXPECT_EQ(ResolveBinaryPath({std::nullopt, nowhere, root_ + "/gobin", ""}), gobin);
    EXPECT_EQ(ResolveBinaryPath({std::nullopt, nowhere, root_ + "/none", root_ + "/gopath"}),
              gopath);
    // A GOPATH holding two entries joined by a colon yields no path here, so the bare name comes
    // back.
    EXPECT_EQ(ResolveBinaryPath({std::nullopt, nowhere, "", root_ + "/gopath:" + root_ + "/x"}),
              "vopsel");
    EXPECT_EQ(ResolveBinaryPath({std::nullopt, nowhere, "", ""}), "vopsel");
}

TEST(BinaryPath, TheRunningTestIsFound) {
    auto sources = agents::CurrentBinaryPathSources();
    ASSERT_TRUE(sources.running.has_value());
    // Compared with the canonical target of /proc/self/exe, so this test needs a Linux-style
    // /proc.
    EXPECT_EQ(agents::ResolveBinaryPath(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
