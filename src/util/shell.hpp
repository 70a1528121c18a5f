// Paths as words of a POSIX shell line, for command lines written into other programs'
// settings and lines a user is told to paste.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The path as a shell word: unchanged when it holds only safe characters, otherwise in
// single quotes with each ' written as '\''.
std::string ShellQuote(std::string_view path);

// The first word of a command line with the quoting of ShellQuote undone; words are
// separated by runs of white space.
std::string FirstShellWord(std::string_view command);

}  // namespace util
