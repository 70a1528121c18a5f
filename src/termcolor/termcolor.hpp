// ANSI colours for terminal output. Whether colour is on is decided once, as the process
// starts (main asks DecideNoColorFromProcess and passes the answer to SetNoColor), from TERM,
// NO_COLOR and whether standard output is a terminal; the functions only build texts and
// leave the writing to their callers.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace termcolor {

// The start-up rule: off for TERM exactly "dumb", a non-empty NO_COLOR, or stdout that is
// not a terminal. `term` and `no_color` are null when the variable is unset.
bool DecideNoColor(const char* term, const char* no_color, bool stdout_is_terminal);

// DecideNoColor for this process's environment and standard output.
bool DecideNoColorFromProcess();

// Colour off (true) or on from here on; until it is called, colour is off.
void SetNoColor(bool value);

// "<code><text>\x1b[0m", or the text alone when colour is off.
std::string Wrap(std::string_view code, std::string_view text);

namespace detail {

template <typename T>
constexpr bool kIsText =
    std::is_convertible_v<const T&, std::string_view> || std::is_same_v<std::decay_t<T>, char*>;

template <typename T>
void Append(std::string& out, const T& value) {
    if constexpr (kIsText<T>) {
        out += std::string_view(value);
    } else {
        fmt::format_to(std::back_inserter(out), "{}", value);
    }
}

// Values in their default text form, with one blank between two neighbours when neither of
// them is a text.
template <typename... Values>
std::string Join(const Values&... values) {
    std::string out;
    if constexpr (sizeof...(Values) > 0) {
        bool previous_was_text = true;
        bool first = true;
        (
            [&] {
                constexpr bool kText = kIsText<Values>;
                if (!first && !kText && !previous_was_text) out += ' ';
                Append(out, values);
                previous_was_text = kText;
                first = false;
            }(),
            ...);
    }
    return out;
}

}  // namespace detail

// A colour function for any SGR code; the five the tool uses are the functions below.
struct ColorFunc {
    std::string_view code;
    template <typename... Values>
    std::string operator()(const Values&... values) const {
        return Wrap(code, detail::Join(values...));
    }
};

constexpr ColorFunc NewColorFunc(std::string_view code) {
    return ColorFunc{code};
}

// The values in green, yellow, red, bold and faint.
template <typename... Values>
std::string OkText(const Values&... values) {
    return NewColorFunc("\x1b[32m")(values...);
}
template <typename... Values>
std::string WarnText(const Values&... values) {
    return NewColorFunc("\x1b[33m")(values...);
}
template <typename... Values>
std::string ErrText(const Values&... values) {
    return NewColorFunc("\x1b[31m")(values...);
}
template <typename... Values>
std::string BoldText(const Values&... values) {
    return NewColorFunc("\x1b[1m")(values...);
}
template <typename... Values>
std::string DimText(const Values&... values) {
    return NewColorFunc("\x1b[2m")(values...);
}

// The format is fmt's ("{}" placeholders).
template <typename... Args>
std::string SprintfOk(fmt::format_string<Args...> format, Args&&... args) {
    return OkText(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
std::string SprintfWarn(fmt::format_string<Args...> format, Args&&... args) {
    return WarnText(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
std::string SprintfErr(fmt::format_string<Args...> format, Args&&... args) {
    return ErrText(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace termcolor
