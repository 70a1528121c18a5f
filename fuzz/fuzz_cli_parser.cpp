// Any argument list must parse and render help without a crash: the input is split at NUL
// bytes into words and run through the parser over the real command tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/detail.hpp"
#include "cli/render.hpp"
#include "cmd/root.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    cli::Command& root = cmd::Root();
    const cli::ParsedArgs parsed = cli::ParseArgs(root, args);
    if (parsed.path.empty() || parsed.path.front() != &root) __builtin_trap();
    for (std::size_t width : {0, 1, 70}) {
        for (const std::string& line : cli::WrapText(args.front(), width)) {
            if (args.front().size() > width && line.find(' ') == 0) __builtin_trap();
        }
    }
    cli::Command probe{.name = args.front(), .short_help = args.back(), .long_help = args.front()};
    (void)cli::HelpText(probe);
    return 0;
}
