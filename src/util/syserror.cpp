/*
 * Turns errno values into lower-cased strerror text and an ErrorKind, and builds an Error from
 * both.
 */
#include "util/syserror.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/strings.hpp"

namespace util {

std::string LowerFirst(std::string text) {
    // Only an ASCII capital changes; an empty text is returned as is.
    if (!text.empty()) text[0] = AsciiLower(text[0]);
    return text;
}

std::string ErrnoText(int error) {
    // The text is copied at once, since strerror may reuse its buffer.
    return LowerFirst(std::strerror(error));
}

ErrorKind ErrnoKind(int error) {
    switch (error) {
        case ENOENT:
            return ErrorKind::kNotFound;
        case EEXIST:
            return ErrorKind::kAlreadyExists;
        case ENOTDIR:
            return ErrorKind::kNotDirectory;
        case EXDEV:
            return ErrorKind::kCrossDevice;
        case EPERM:
            return ErrorKind::kNotPermitted;
        case EMLINK:
            return ErrorKind::kTooManyLinks;
        default:
            // Linux gives ENOTSUP and EOPNOTSUPP one value, other systems two: not one case.
            if (error == ENOTSUP || error == EOPNOTSUPP) return ErrorKind::kNotSupported;
            return ErrorKind::kOther;
    }
}

Error SystemError(std::string_view what, int error) {
    // With ENOENT the kind is kNotFound and the text ends in strerror's wording, first letter
    // lowered.
    return Error(fmt::format("{}: {}", what, ErrnoText(error)), ErrnoKind(error));
}

}  // namespace util
