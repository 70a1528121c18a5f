// TOML as the tool reads and writes Codex's config.toml.
//
// The written form: at each level first the keys with plain values, then the tables (and
// arrays of tables), each group in ascending byte order of key; "key = value" lines; table
// headers with their dotted names, keys and headers of a table nested N levels deep
// indented by two spaces per level beyond the first; a blank line before each top-level
// table and each array-of-tables header; lists on one line.
#pragma once

#include <string>
#include <string_view>

// The parser's own debug assertions abort on some malformed documents ("k = {a = [}]") that
// its release build reports as a parse error. Every build uses it as it ships, so a broken
// ~/.codex/config.toml is an error message in a debug build too. This header is the only
// place the library is included from.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>

#include "util/error.hpp"

namespace notify {

// Deeper documents are refused before parsing: no configuration nests like that, and the
// parser would recurse once per level.
inline constexpr int kMaxTomlDepth = 128;

// The whole document, or the parser's error with its line and column; "toml: nesting too
// deep" when tables or values nest more than kMaxTomlDepth levels.
util::Result<toml::table> parseToml(std::string_view text);

std::string encodeToml(const toml::table& document);

}  // namespace notify
