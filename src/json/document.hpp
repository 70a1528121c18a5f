// A JSON document as this tool holds it: nlohmann::ordered_json, which keeps members in the
// order they were read or inserted.
#pragma once

#include <nlohmann/json.hpp>  // IWYU pragma: export

namespace json {

using Document = nlohmann::ordered_json;

}  // namespace json
