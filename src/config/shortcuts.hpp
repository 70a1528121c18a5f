// shortcuts.json, the shortcut panel of the phone app. The tool writes the default file once
// and never reads it: agents rewrite their own entries from the prompt of `vopsel shortcuts`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace config {

// The default file's text.
std::string DefaultShortcutsJson();
// `items` as a JSON array of strings, one item a line two blanks deeper than `indent` and the
// closing bracket at `indent`; "[]" when empty.
std::string FormatStringArray(const std::vector<std::string_view>& items, std::string_view indent);
// Creates shortcuts.json with the default text unless something is already there.
util::Status InitShortcutsFile();

}  // namespace config
