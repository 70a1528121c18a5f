// The `shortcuts` command's prompt, which an agent CLI follows to fill in its own entry of
// shortcuts.json.
#pragma once

#include <string_view>

namespace cmd {

std::string_view ShortcutsPrompt();

}  // namespace cmd
