#include "util/syserror.hpp"

#include <cstring>

namespace util {

std::string LowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

std::string ErrnoText(int error) {
    return LowerFirst(std::strerror(error));
}

}  // namespace util
