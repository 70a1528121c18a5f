// Reading a Document into a record: strict about types but lenient about names, so files
// written by older builds or by hand still load.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/document.hpp"
#include "util/error.hpp"

namespace json {

// Reading a JSON object into a record. Each member of the object, in document order, is
// matched to a field by its exact name, or else by its name under simple case folding (ASCII
// letters, plus the two other letters that fold onto them: U+017F, U+212A);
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
    enum class Shape { kAny, kObject, kArray };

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

    // A list: `each` gets every element in order (null elements too).
    static Field List(std::string_view name, Nested each);
    // An object used as a map: `each` gets every member in document order.
    static Field Map(std::string_view name,
                     std::function<util::Status(const std::string& key, const Document&)> each);

    std::string_view name;
    Target target;
    Shape shape = Shape::kAny;
};

// Fails with texts such as "cannot read string into integer field ssh_port",
// "cannot read number 1.5 into integer field ssh_port" or "cannot read array into record"
// (numbers are ours to show; strings never are).
util::Status ReadRecord(const Document& document, std::initializer_list<Field> fields);

}  // namespace json
