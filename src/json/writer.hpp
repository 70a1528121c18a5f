// Writing a Document as text. The writer is our own: its escaping and number forms are part
// of the files and wire bodies other programs read (see Write).
#pragma once

#include <string>

#include "json/document.hpp"

namespace json {

struct WriteOptions {
    // -1: compact, one line. Otherwise members and elements on lines of their own,
    // indented by this many spaces per level.
    int indent = -1;
    // Members of every object in ascending byte order of their names (generic maps);
    // false keeps the document's order (records, whose order is their field order).
    bool sort_keys = true;
    // Every number written as a float64 in ECMAScript form (1.0 as 1, 1e-7, 1e+21), as a
    // generic map's numbers are; false writes integers exactly (record fields).
    bool float64_numbers = true;
};

// Writes a document. Strings: '"' and '\' escaped with a backslash; \b \f \n \r \t; other
// bytes below 0x20 as \u00xx (lower case); '<' '>' '&' as \u003c \u003e \u0026; U+2028 and
// U+2029 as \u2028 \u2029; every byte that is not part of valid UTF-8 as \ufffd.
std::string Write(const Document& document, const WriteOptions& options = {});

// A float64 in the writer's number form: the shortest text that reads back as the same
// value, in fixed notation when 1e-6 <= |value| < 1e21 and else in exponent form ("1e-7",
// "1.5e+21"). "-0" keeps its sign. NaN and infinities, which JSON cannot hold, as "null".
std::string FormatNumber(double value);

}  // namespace json
