/*
 * Fills caller-owned fields from the members of a JSON object. ReadRecord folds every field name
 * once. For each member it tries an exact name match before a folded one, then hands the value to
 * ReadField. ReadField's visitor converts the value according to the pointer type held in the
 * field's target. Nested records, lists and maps are callbacks: List and Map wrap a per-item
 * callback and set a Shape, which ReadField checks before calling it.
 */
#include "json/record_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <utility>

#include "json/writer.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace json {
namespace {

// Member names compare under simple case folding. Field names are ASCII, so only runes that
// fold onto ASCII letters matter: ASCII itself, the long s and the Kelvin sign. The dotted
// and dotless I have no simple folding and match nothing; every other non-ASCII byte stays as
// it is and so matches nothing either.
std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            // ASCII is upper-cased, so "Ssh_Port" and "ssh_port" both fold to "SSH_PORT".
            out += util::AsciiUpper(static_cast<char>(c));
            ++i;
            continue;
        }
        const std::size_t n = util::ValidSequenceLength(name, i);
        // An invalid byte is copied alone and the scan resumes at the next byte. A broken sequence
        // thus never swallows the bytes after it.
        const std::string_view rune = n == 0 ? name.substr(i, 1) : name.substr(i, n);
        if (rune == "\xC5\xBF") {  // ſ
            // So "ſsh_port" folds to "SSH_PORT" and matches the field ssh_port.
            out += 'S';
        } else if (rune == "\xE2\x84\xAA") {  // Kelvin sign
            out += 'K';
        } else {
            out += rune;
        }
        i += rune.size();
    }
    return out;
}

std::string_view KindName(const Document& value) {
    switch (value.type()) {
        case Document::value_t::string:
            return "string";
        case Document::value_t::boolean:
            return "bool";
        // The three numeric types share one name, so error texts never tell an integer from a
        // float.
        case Document::value_t::number_integer:
        case Document::value_t::number_unsigned:
        case Document::value_t::number_float:
            return "number";
        case Document::value_t::array:
            return "array";
        case Document::value_t::object:
            return "object";
        default:
            return "null";
    }
}

util::Error Mismatch(const Document& value, std::string_view field_kind, std::string_view name) {
    return util::Errorf("cannot read {} into {} field {}", KindName(value), field_kind, name);
}

util::Status ReadInteger(const Document& value, std::string_view name, std::int64_t& target) {
    switch (value.type()) {
        case Document::value_t::number_integer:
            target = value.get<std::int64_t>();
            return util::Ok();
        case Document::value_t::number_unsigned:
            // Values above the int64 maximum arrive as unsigned; they fail and are shown exactly.
            if (value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return util::Errorf("cannot read number {} into integer field {}",
                                    value.get<std::uint64_t>(), name);
            }
            target = static_cast<std::int64_t>(value.get<std::uint64_t>());
            return util::Ok();
        case Document::value_t::number_float: {
            // Every other double fails, even a whole one such as 2.0 or 1e3, which the parser
            // keeps as a double because of its fraction or exponent. The number 2.0 is shown as
            // "2".
            if (value.get<double>() == 0) {  // "-0"
                target = 0;
                return util::Ok();
            }
            // Near the int64 limits the fixed form would read like a number that fits.
            const double d = value.get<double>();
            std::string shown = FormatNumber(d);
            // For example, 1e19 would show in fixed form as "10000000000000000000"; here it
            // becomes "1e+19".
            if (std::fabs(d) >= 0x1p63) {
                char buf[32];
                const auto end =
                    std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
                shown.assign(buf, end);
            }
            return util::Errorf("cannot read number {} into integer field {}", shown, name);
        }
        default:
            return Mismatch(value, "integer", name);
    }
}

util::Status ReadField(const Field& field, const Document& value) {
    struct Visitor {
        const Field& field;
        const Document& value;

        util::Status operator()(std::string* target) const {
            if (!value.is_string()) return Mismatch(value, "string", field.name);
            *target = value.get_ref<const std::string&>();
            return util::Ok();
        }
        util::Status operator()(std::int64_t* target) const {
            return ReadInteger(value, field.name, *target);
        }
        util::Status operator()(bool* target) const {
            if (!value.is_boolean()) return Mismatch(value, "boolean", field.name);
            *target = value.get<bool>();
            return util::Ok();
        }
        util::Status operator()(double* target) const {
            // Any numeric type is accepted and converted, so an integer member 3 reads as 3.0.
            if (!value.is_number()) return Mismatch(value, "number", field.name);
            *target = value.get<double>();
            return util::Ok();
        }
        util::Status operator()(Document* target) const {
            *target = value;
            return util::Ok();
        }
        util::Status operator()(const Field::Nested& read) const {
            // These checks run before the callback, which is what lets Map's callback take the
            // object's members directly.
            if (field.shape == Field::Shape::kObject && !value.is_object()) {
                return Mismatch(value, "object", field.name);
            }
            if (field.shape == Field::Shape::kArray && !value.is_array()) {
                return Mismatch(value, "list", field.name);
            }
            return read(value);
        }
        util::Status operator()(std::vector<std::string>* target) const {
            if (!value.is_array()) return Mismatch(value, "list", field.name);
            // The list is built aside and moved in only on success, so a bad element leaves the
            // old list. The error names the element's type, as in "cannot read number into string
            // list field tags".
            std::vector<std::string> items;
            items.reserve(value.size());
            for (const auto& element : value) {
                if (element.is_null()) {
                    items.emplace_back();
                } else if (element.is_string()) {
                    items.push_back(element.get_ref<const std::string&>());
                } else {
                    return Mismatch(element, "string list", field.name);
                }
            }
            *target = std::move(items);
            return util::Ok();
        }
    };
    return std::visit(Visitor{field, value}, field.target);
}

}  // namespace

Field Field::List(std::string_view name, Nested each) {
    Field field(name, [each = std::move(each)](const Document& list) -> util::Status {
        for (const auto& element : list) {
            // The first failing element's status is returned, and later elements are not visited.
            if (auto status = each(element); !status) return status;
        }
        return util::Ok();
    });
    field.shape = Shape::kArray;
    return field;
}

Field Field::Map(std::string_view name,
                 std::function<util::Status(const std::string& key, const Document&)> each) {
    Field field(name, [each = std::move(each)](const Document& map) -> util::Status {
        for (const auto& [key, value] : map.get_ref<const Document::object_t&>()) {
            if (auto status = each(key, value); !status) return status;
        }
        return util::Ok();
    });
    field.shape = Shape::kObject;
    return field;
}

util::Status ReadRecord(const Document& document, std::initializer_list<Field> fields) {
    if (document.is_null()) return util::Ok();
    if (!document.is_object()) {
        return util::Errorf("cannot read {} into record", KindName(document));
    }
    try {
        std::vector<std::string> folded;
        folded.reserve(fields.size());
        // Folded once per call rather than once per member; folded[i] belongs to the i-th field.
        for (const Field& field : fields) folded.push_back(FoldName(field.name));

        for (const auto& [key, value] : document.get_ref<const Document::object_t&>()) {
            const Field* match = nullptr;
            // An exact name wins over a folded one. With fields "id" and "ID", member "ID" fills
            // the second field. Member "Id" fills the first, the earliest field whose folded name
            // matches.
            for (const Field& field : fields) {
                if (field.name == key) {
                    match = &field;
                    break;
                }
            }
            if (match == nullptr) {
                const std::string key_folded = FoldName(key);
                for (std::size_t i = 0; i < folded.size(); ++i) {
                    if (folded[i] == key_folded) {
                        match = fields.begin() + i;
                        break;
                    }
                }
            }
            // Unknown names and nulls are skipped before any type check, so a null member never
            // fails the read.
            if (match == nullptr || value.is_null()) continue;
            if (auto status = ReadField(*match, value); !status) return status;
        }
        return util::Ok();
    } catch (const std::exception&) {
        // A nested reader's own failure; its text may carry input, so it is not passed on.
        return util::Error("failed to read record");
    }
}

}  // namespace json
