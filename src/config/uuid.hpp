// Random identifiers, from the kernel's secure source.
#pragma once

#include <string>

namespace config {

// A new version-4 identifier, "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string GenerateUuid();

}  // namespace config
