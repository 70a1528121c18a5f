// The executable as `cmake --install` ships it: stripped of the build's debug information, and
// needing nothing on the target machine but the C library.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sandbox.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Defined when AddressSanitizer is on, detected through GCC's macro or Clang's __has_feature. It
// gates only the ldd check, because a sanitizer build may link its runtime library dynamically.
#define VOPSEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOPSEL_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits on '\n'. A last line without a newline is still kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

// GTEST_SKIP returns from the test itself, so one missing tool skips the whole test rather than
// one loop step.
TEST(Install, ShipsAStrippedExecutableThatNeedsOnlyTheCLibrary) {
    for (const char* program : {"/usr/bin/readelf", "/usr/bin/ldd"}) {
        if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    support::Sandbox sandbox;
    const fs::path prefix = sandbox.Root() / "prefix";
    // Runs cmake --install into a prefix inside the sandbox. The 120 s limit leaves room for the
    // install step to strip the binary.
    const support::RunResult install = support::RunBinary(
        sandbox, {.args = {"--install", VOPSEL_BUILD_DIR, "--prefix", prefix.string()},
                  .timeout = 120s,
                  .program = VOPSEL_CMAKE_COMMAND});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const fs::path installed = prefix / VOPSEL_INSTALL_BINDIR / "vopsel";
    ASSERT_TRUE(fs::exists(installed)) << install.out;

    // It still runs, as the build does.
    const support::RunResult version =
        support::RunBinary(sandbox, {.args = {"--version"}, .program = installed.string()});
    EXPECT_EQ(version.exit_code, 0);
    // With no program given, RunBinary runs the built binary, so the installed copy must report
    // exactly the same version line.
    EXPECT_EQ(version.out, support::RunBinary(sandbox, {.args = {"--version"}}).out);

    const support::RunResult sections = support::RunBinary(
        sandbox, {.args = {"-S", "-W", installed.string()}, .program = "/usr/bin/readelf"});
    ASSERT_EQ(sections.exit_code, 0) << sections.err;
    // readelf -S -W prints one section per line without wrapping. The leading space anchors the
    // section names, so .dynsym, which the dynamic loader needs, does not match " .symtab ".
    for (const std::string& line : Lines(sections.out)) {
        EXPECT_EQ(line.find(" .debug_"), std::string::npos) << line;
        EXPECT_EQ(line.find(" .symtab "), std::string::npos) << line;
    }
    // Stripping must make the installed file smaller than the build's binary.
    EXPECT_LT(fs::file_size(installed), fs::file_size(VOPSEL_BINARY));

#ifndef VOPSEL_SANITIZED
    // The loader's answer: the C library and the loader itself (and the kernel's vDSO).
    const support::RunResult loaded =
        support::RunBinary(sandbox, {.args = {installed.string()}, .program = "/usr/bin/ldd"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    std::vector<std::string> libraries;
    for (const std::string& line : Lines(loaded.out)) {
        // ldd indents each entry. The name is the first token, so a line like "<tab>libc.so.6 =>
        // /lib/.../libc.so.6 (0x...)" yields "libc.so.6". The loader's line contains "/ld-linux"
        // and is skipped, and so is the vDSO.
        const std::size_t start = line.find_first_not_of(" \t");
        const std::string name = line.substr(start, line.find(' ', start) - start);
        if (name.starts_with("linux-vdso") || name.find("/ld-linux") != std::string::npos) {
            continue;
        }
        libraries.push_back(name);
    }
    // Exactly one library may remain. Any other dynamic dependency, such as a C++ runtime, fails
    // this check.
    EXPECT_EQ(libraries, std::vector<std::string>{"libc.so.6"}) << loaded.out;
#endif
}

}  // namespace
