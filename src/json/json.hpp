// JSON as this tool reads and writes it.
//
// Documents are nlohmann::ordered_json, which keeps members in the order they were read or
// inserted. The writer is our own: its escaping and number forms are part of the files and
// wire bodies other programs read (see Write). Reading into records is strict about types
// but lenient about names, so files written by older builds or by hand still load.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace json {

using Document = nlohmann::ordered_json;

struct ParseOptions {
    // Accept text after the first value, as a stream decoder does (the hook's stdin).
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

// One string in the writer's escaping, with its quotes.
std::string Quote(std::string_view text);

// A float64 in the writer's number form: the shortest text that reads back as the same
// value, in fixed notation when 1e-6 <= |value| < 1e21 and else in exponent form ("1e-7",
// "1.5e+21"). "-0" keeps its sign. NaN and infinities, which JSON cannot hold, as "null".
std::string FormatNumber(double value);

// Reading a JSON object into a record. Each member of the object, in document order, is
// matched to a field by its exact name, or else by its name under simple case folding (ASCII
// letters, plus the few other letters that fold onto them: U+0130, U+0131, U+017F, U+212A);
// so when two members match one field the later one counts. Members that match no field are
// ignored; a null leaves the field as it was; a value of another type than the field's fails
// the whole read (fields read before the fault keep what they got, so read into a fresh
// record and drop it on failure). A null document reads as an empty object; any other value
// that is not an object fails.
struct Field {
    using Nested = std::function<util::Status(const Document&)>;
    using Target = std::variant<std::string*, std::int64_t*, bool*, double*, Document*, Nested,
                                std::vector<std::string>*>;
    // What a Nested callback needs the value to be; anything else fails with the field's name.
    enum class Shape { Any, Object, Array };

    Field(std::string_view name, std::string* target) : name(name), target(target) {}
    // A number without fraction or exponent within the signed 64-bit range.
    Field(std::string_view name, std::int64_t* target) : name(name), target(target) {}
    Field(std::string_view name, bool* target) : name(name), target(target) {}
    Field(std::string_view name, double* target) : name(name), target(target) {}
    // Any JSON value, kept as it is (null leaves it as it was).
    Field(std::string_view name, Document* target) : name(name), target(target) {}
    // A nested record or list: the callback reads the non-null member value.
    Field(std::string_view name, Nested read) : name(name), target(std::move(read)) {}
    // A list of strings, replacing the target's content; a null element reads as "".
    Field(std::string_view name, std::vector<std::string>* target) : name(name), target(target) {}

    // A nested object: `read` gets it (typically to call ReadRecord on it).
    static Field Record(std::string_view name, Nested read);
    // A list: `each` gets every element in order (null elements too).
    static Field List(std::string_view name, Nested each);
    // An object used as a map: `each` gets every member in document order.
    static Field Map(std::string_view name,
                     std::function<util::Status(const std::string& key, const Document&)> each);

    std::string_view name;
    Target target;
    Shape shape = Shape::Any;
};

// Fails with texts such as "cannot read string into integer field ssh_port",
// "cannot read number 1.5 into integer field ssh_port" or "cannot read array into record"
// (numbers are ours to show; strings never are).
util::Status ReadRecord(const Document& document, std::initializer_list<Field> fields);

}  // namespace json
