// Reading JSON text into a Document.
#pragma once

#include <string_view>

#include "json/document.hpp"
#include "util/error.hpp"

namespace json {

struct ParseOptions {
    // Accept text after the first value, as a stream decoder does (a value on standard
    // input followed by more).
    bool allow_trailing = false;
    // Nesting deeper than this fails the parse. The parser itself does not recurse, but
    // copying or comparing a Document does, so the default keeps every later use of the
    // result well inside a thread's stack; no file or message the tool reads nests this far.
    int max_depth = 1000;
};

// Parses one JSON document. Each byte that is not part of valid UTF-8 inside a string reads
// as U+FFFD, and so does a lone UTF-16 surrogate escape. Numbers without fraction or exponent
// that fit 64 bits are kept as integers, all others as doubles; a number beyond the double
// range fails. When a name occurs twice in an object, the later member counts and takes the
// later place. Error texts give the zero-based byte offset and the kind of fault and never
// quote the input, since the documents hold tokens and private messages: "unexpected end of
// JSON input", "invalid character at offset 12 looking for beginning of value".
util::Result<Document> Parse(std::string_view text, ParseOptions options = {});

}  // namespace json
