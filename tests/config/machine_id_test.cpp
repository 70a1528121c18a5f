/*
 * Tests the machine identifier and the creation of the shortcuts file. Under a 16-byte file-size
 * limit, creating either one fails and leaves no file or leftover entry behind. The identifier is
 * a 36-character value kept with mode 0600. It is reused while the file has content and made anew
 * when the file is empty.
 */
#include "config/machine_id.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/config_test_util.hpp"
#include "config/shortcuts.hpp"
#include "support/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using configtest::ConfigTest;

// A write that fails part-way (a full disk; here the file-size limit) leaves no file behind,
// so the next run writes the whole file rather than keeping a truncated one.
TEST_F(ConfigTest, FailedWritesOfTheCreatedFilesLeaveNoFile) {
    struct Case {
        std::string name;
        std::function<util::Status()> create;
    };
    const Case cases[] = {
        {"shortcuts.json", [] { return config::InitShortcutsFile(); }},
        {"machine-id",
         []() -> util::Status {
             auto id = config::GetOrCreateMachineId();
             return id ? util::Ok() : util::Status(id.error());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The limit lasts for this block only, so the retry below runs without it.
            const support::FileSizeLimit full_disk(16);
            auto created = c.create();
            EXPECT_FALSE(created.Ok());
        }
        EXPECT_FALSE(stdfs::exists(Path(c.name)));
        // No entry whose name contains the target's name, such as a partial temporary file, may
        // remain.
        for (const auto& entry : stdfs::directory_iterator(Dir())) {
            EXPECT_EQ(entry.path().filename().string().find(c.name), std::string::npos)
                << entry.path();
        }
        ASSERT_TRUE(c.create().Ok());
        // Larger than the 16-byte limit, which shows the retry wrote the whole file.
        EXPECT_GT(Read(Path(c.name)).size(), 16u);
    }
    EXPECT_EQ(Read(Path("shortcuts.json")), config::DefaultShortcutsJson());
}

TEST_F(ConfigTest, MachineId) {
    auto id = config::GetOrCreateMachineId();
    ASSERT_TRUE(id.Ok());
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(Read(Path("machine-id")), *id);
    EXPECT_EQ(ModeOf(Path("machine-id")), 0600u);
    EXPECT_EQ(*config::GetOrCreateMachineId(), *id);

    std::ofstream(Path("machine-id"), std::ios::trunc) << "abc\n";
    // Any non-empty content is returned unchanged, newline included.
    EXPECT_EQ(*config::GetOrCreateMachineId(), "abc\n");

    std::ofstream(Path("machine-id"), std::ios::trunc).flush();
    auto fresh = config::GetOrCreateMachineId();
    EXPECT_EQ(fresh->size(), 36u);
    EXPECT_NE(*fresh, *id);
}

}  // namespace
