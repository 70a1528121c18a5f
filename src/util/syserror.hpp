// System error texts worded as the tool prints them: lower case first, as in
// "open /x: no such file or directory".
#pragma once

#include <string>

namespace util {

// The text with its first letter in lower case ("Connection refused" -> "connection refused").
std::string LowerFirst(std::string text);

// strerror's text of an errno value, first letter in lower case.
std::string ErrnoText(int error);

}  // namespace util
