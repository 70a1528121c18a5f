#include "termcolor/termcolor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace termcolor {
namespace {

bool IsTerminal() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return false;
    return S_ISCHR(info.st_mode);
}

// Set by main as the process starts, and never again: a later change of the environment
// does not switch colour on or off half-way through a command.
bool no_color = true;

}  // namespace

bool DecideNoColor(const char* term, const char* no_color, bool stdout_is_terminal) {
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return true;
    if (no_color != nullptr && no_color[0] != '\0') return true;
    return !stdout_is_terminal;
}

bool DecideNoColorFromProcess() {
    return DecideNoColor(std::getenv("TERM"), std::getenv("NO_COLOR"), IsTerminal());
}

void SetNoColor(bool value) {
    no_color = value;
}

std::string Wrap(std::string_view code, std::string_view text) {
    if (no_color) return std::string(text);
    std::string out;
    out.reserve(code.size() + text.size() + 4);
    out += code;
    out += text;
    out += "\x1b[0m";
    return out;
}

}  // namespace termcolor
