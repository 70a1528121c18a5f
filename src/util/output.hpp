// Terminal output, and the Writer a package reports through. stdout is flushed after every
// message so that a reader on a pipe sees each line as it is printed; the standard log is
// where background failures go. A command whose reader may leave first (the agent hook) stops
// a closed output from ending the process.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace util {

// Writes `text` to stdout and flushes.
void Print(std::string_view text);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Print(fmt::format(format, std::forward<Args>(args)...));
}

// Where a package writes what it reports as it goes; the command decides where that is.
using Writer = std::function<void(std::string_view)>;

// Writes `text` to stderr (unbuffered).
void PrintErr(std::string_view text);

// One line of the standard log on stderr: "YYYY/MM/DD HH:MM:SS message\n" in local time.
void Log(std::string_view message);

// From here on a write to a pipe or socket whose reader has gone fails (EPIPE), and so
// prints nothing, instead of ending the process with SIGPIPE. Programs started later get the
// default back from the process runner.
void IgnoreClosedOutput();

// Print as a Writer.
Writer StdoutWriter();
// PrintErr as a Writer.
Writer StderrWriter();

}  // namespace util
