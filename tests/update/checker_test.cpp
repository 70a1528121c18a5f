/*
 * Covers the release-version helpers and the release manifest. CompareReleaseVersions reads each
 * text as three numbers and orders them. IsSameVersion compares texts as written. TooOldError
 * builds the refusal message, and DecodeReleaseInfo reads the manifest JSON into its fields.
 */
#include "update/checker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using Triple = std::array<std::int64_t, 3>;

// Each text reads as its major, minor and patch: equal to them written plainly, and older
// than the next patch.
TEST(Versions, ReadAsThreeNumbers) {
    // One leading v or V is dropped, so "vv1" leaves a major part of "v1", which reads as 0. Each
    // part reads only its leading digits, and a part without any is 0. Parts past the third are
    // ignored, and a number that overflows clamps to INT64_MAX.
    const std::pair<const char*, Triple> cases[] = {
        {"0.2.0", {0, 2, 0}},      {"v0.3.0", {0, 3, 0}},
        {"vv1.2.3", {0, 2, 3}},    {"V1.2.3", {0, 2, 3}},
        {"1.2", {1, 2, 0}},        {"1", {1, 0, 0}},
        {"", {0, 0, 0}},           {"1.2.3.4", {1, 2, 3}},
        {"0.2.0-beta", {0, 2, 0}}, {"1.2.3-beta", {1, 2, 3}},
        {"1.rc1.3", {1, 0, 3}},    {"1..3", {1, 0, 3}},
        {"word", {0, 0, 0}},       {"99999999999999999999999.1.2", {INT64_MAX, 1, 2}},
    };
    // With patch_step 1, this writes the next patch, which every case must compare strictly below.
    const auto written = [](const Triple& triple, std::int64_t patch_step) {
        return std::to_string(triple[0]) + "." + std::to_string(triple[1]) + "." +
               std::to_string(triple[2] + patch_step);
    };
    for (const auto& [text, triple] : cases) {
        EXPECT_EQ(update::CompareReleaseVersions(text, written(triple, 0)), 0) << text;
        EXPECT_EQ(update::CompareReleaseVersions(text, written(triple, 1)), -1) << text;
    }
}

TEST(Versions, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"0.2.0", "0.3.0", -1},  {"0.3.0", "0.2.0", 1},   {"0.2.0", "0.2.0", 0},
        {"0.2.0", "v0.2.0", 0},  {"0.9.5", "0.10.0", -1}, {"0.2.0", "0.2.0-beta", 0},
        {"1.2", "1.2.0", 0},     {"0.2.0", "0.1.9", 1},   {"0.2.0", "word", 1},
        {"1.0.0", "0.99.99", 1}, {"0.2.1", "0.2.10", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::CompareReleaseVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
}

TEST(Versions, IsSame) {
    EXPECT_TRUE(update::IsSameVersion("0.2.0", "0.2.0"));
    // IsSameVersion matches text exactly, so a v prefix makes two versions differ. "dev" and ""
    // are never the same, not even as themselves.
    EXPECT_FALSE(update::IsSameVersion("0.2.0", "v0.2.0"));
    EXPECT_FALSE(update::IsSameVersion("dev", "dev"));
    EXPECT_FALSE(update::IsSameVersion("", ""));
    EXPECT_FALSE(update::IsSameVersion("0.2.0", "0.2.1"));
}

TEST(Versions, RefusalText) {
    EXPECT_EQ(
        update::TooOldError("v0.3.0").Message(),
        "\xe5\xbd\x93\xe5\x89\x8d\xe7\x89\x88\xe6\x9c\xac\xe8\xbf\x87\xe6\x97\xa7"  // 当前版本过旧
        "\xef\xbc\x8c"                                                              // U+FF0C
        "\xe9\x9c\x80\xe8\xa6\x81\xe6\x9b\xb4\xe6\x96\xb0\xe6\x89\x8d\xe8\x83\xbd"
        "\xe4\xbd\xbf\xe7\x94\xa8\xe6\xad\xa4\xe5\x91\xbd\xe4\xbb\xa4\n"  // 需要更新才能使用此命令
        "\xe6\x9c\x80\xe4\xbd\x8e\xe8\xa6\x81\xe6\xb1\x82\xe7\x89\x88\xe6\x9c\xac"
        ": v0.3.0\n"                                             // 最低要求版本
        "\xe8\xaf\xb7\xe8\xbf\x90\xe8\xa1\x8c: vopsel update");  // 请运行
}

TEST(ReleaseManifest, Decodes) {
    // Unknown fields, a null entry in files and text after the closing brace are all accepted. The
    // null entry becomes a file with empty fields, and each file keeps its own checksum_url.
    auto info = update::DecodeReleaseInfo(R"({
        "version": "v0.3.0", "min_required_version": "0.2.0", "extra": [1, 2],
        "files": [{"name": "vopsel", "platform": "linux", "arch": "amd64", "size": 123,
                   "download_url": "/d/vopsel", "checksum_url": "/d/checksums.txt"}, null],
        "checksum_url": "/c", "updated_at": "2024-01-01T00:00:00Z"} trailing junk)");
    ASSERT_TRUE(info.Ok()) << info.error().Message();
    EXPECT_EQ(info->version, "v0.3.0");
    EXPECT_EQ(info->min_required_version, "0.2.0");
    ASSERT_EQ(info->files.size(), 2u);
    EXPECT_EQ(info->files[0].platform, "linux");
    EXPECT_EQ(info->files[0].size, 123);
    EXPECT_EQ(info->files[0].checksum_url, "/d/checksums.txt");
    EXPECT_EQ(info->files[1].name, "");
    EXPECT_EQ(info->updated_at, "2024-01-01T00:00:00Z");

    // A null string field decodes as "", and a null files list is accepted.
    auto nulls = update::DecodeReleaseInfo(R"({"min_required_version": null, "files": null})");
    ASSERT_TRUE(nulls.Ok());
    EXPECT_EQ(nulls->min_required_version, "");
}

TEST(ReleaseManifest, WrongTypesFailTheWholeDecoding) {
    // A wrong type anywhere, even inside one file entry, fails the whole decode, although
    // min_required_version is valid in most of these bodies.
    for (const char* body : {
             R"({"min_required_version": "9.9.9", "files": [{"size": "12"}]})",
             R"({"min_required_version": "9.9.9", "files": {"size": 12}})",
             R"({"min_required_version": "9.9.9", "files": [7]})",
             R"({"min_required_version": 3})",
             R"([])",
             "<html>not json</html>",
             "",
         }) {
        EXPECT_FALSE(update::DecodeReleaseInfo(body).Ok()) << body;
    }
}

}  // namespace
