/*
 * Quotes a path as one POSIX shell word and reads the first word back, undoing that quoting.
 */
#include "util/shell.hpp"

#include <cstddef>

namespace util {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsShellSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_./+,:@%=-").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellQuote(std::string_view path) {
    // An empty path is never safe, so it becomes ''.
    bool safe = !path.empty();
    for (char c : path) safe = safe && IsShellSafe(c);
    if (safe) return std::string(path);
    std::string out = "'";
    for (char c : path) {
        if (c == '\'') {
            // Each quote ends the run, adds an escaped quote, and reopens: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string FirstShellWord(std::string_view command) {
    std::size_t i = 0;
    while (i < command.size() && IsSpace(command[i])) ++i;
    std::string word;
    while (i < command.size() && !IsSpace(command[i])) {
        if (command[i] == '\'') {
            std::size_t close = command.find('\'', i + 1);
            // An unclosed quote runs to the end; i then lands past it and the loop ends.
            if (close == std::string_view::npos) close = command.size();
            word.append(command.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (command[i] == '\\' && i + 1 < command.size()) {
            word += command[i + 1];  // the \' between quoted runs
            i += 2;
        } else {
            word += command[i++];
        }
    }
    return word;
}

}  // namespace util
