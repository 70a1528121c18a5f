/*
 * Writes terminal text and timestamped log lines, flushing every write, and turns SIGPIPE off.
 */
#include "util/output.hpp"

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace util {

void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintErr(std::string_view text) {
    // Flushing stdout first keeps earlier output ahead of this text when both go to one terminal.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void Log(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string line = fmt::format("{} {}", stamp, message);
    // A message that already ends in a newline gets no second one.
    if (line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void IgnoreClosedOutput() {
    struct sigaction ignore {};
    // An ignored disposition carries over exec into started programs.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

Writer StdoutWriter() {
    return [](std::string_view text) { Print(text); };
}

Writer StderrWriter() {
    return [](std::string_view text) { PrintErr(text); };
}

}  // namespace util
