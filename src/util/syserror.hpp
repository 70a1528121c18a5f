// System error texts worded as the tool prints them: lower case first, as in
// "open /x: no such file or directory".
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// The text with its first letter in lower case ("Connection refused" -> "connection refused").
std::string LowerFirst(std::string text);

// strerror's text of an errno value, first letter in lower case.
std::string ErrnoText(int error);

// The kind of a failure with errno `error`: the errno values that callers take for a way round
// have one of their own, every other is kOther.
ErrorKind ErrnoKind(int error);

// "<what>: <ErrnoText>", of ErrnoKind's kind.
Error SystemError(std::string_view what, int error);

}  // namespace util
