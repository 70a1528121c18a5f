/*
 * Turns a Document into JSON text without recursion. Write builds a Writer, whose WriteValue emits
 * scalars at once and pushes a Frame for each object or array. Its Run loop then drains that
 * stack, writing separators, indentation, keys and children until every container is closed.
 * Strings go through AppendQuoted, which escapes byte by byte and replaces invalid UTF-8. Every
 * float64 goes through AppendNumber, which FormatNumber also exposes, and WriteOptions decide
 * indentation, key order and whether integers are written exactly.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace json {
namespace {

// Walks the bytes once: a byte from 0x80 up starts a UTF-8 sequence that is copied whole when
// valid, while each byte below 0x80 is escaped or copied on its own.
void AppendQuoted(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            // A length of 0 marks an invalid byte; only that one byte is replaced and skipped, so
            // the scan picks up again at the very next byte.
            const std::size_t n = util::ValidSequenceLength(text, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else if (n == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                       (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
                // These are the only valid multi-byte sequences that are escaped rather than
                // copied.
                out += bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(text.data() + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out += util::kHexDigitsLower[c >> 4];
                    out += util::kHexDigitsLower[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

template <typename Int>
void AppendInteger(std::string& out, Int value) {
    // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void AppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the value, closest to it among those; the fixed
    // form is laid out from them by hand, since to_chars in fixed form prints every digit of
    // a large integer (2^64 as 18446744073709551616 rather than 18446744073709552000).
    char buf[32];
    // Scientific form always carries an 'e' and a signed exponent of at least two digits, e.g.
    // 1234.5 as 1.2345e+03.
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    const std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e_pos = text.find('e');
    const std::string_view mantissa = text.substr(0, e_pos);
    int exponent = 0;
    // from_chars rejects a leading '+', so it is skipped, while a '-' is left for from_chars to
    // read: e+03 gives 3, e-04 gives -4.
    std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), end, exponent);

    const double magnitude = std::fabs(value);
    // Zero stays in fixed form although its magnitude is below 1e-6, so 0 and -0 print as "0" and
    // "-0".
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        // "1e-07" -> "1e-7"; the exponent keeps its sign, and positive ones are >= 21 here.
        out += mantissa;
        out += exponent < 0 ? "e-" : "e+";
        AppendInteger(out, exponent < 0 ? -exponent : exponent);
        return;
    }
    // The sign goes straight to the output and the point is dropped, leaving only the significant
    // digits, e.g. 12345 for 1.2345e+03.
    std::string digits;
    for (const char c : mantissa) {
        if (c == '-') {
            out += '-';
        } else if (c != '.') {
            digits += c;
        }
    }
    // E.g. 1.2e-04 gives "0.", then three zeros, then 12, making 0.00012.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // Digits before the point: 1.2345e+03 has whole 4 and five digits, giving 1234.5, while 1e+20
    // has whole 21 and one digit, padded with 20 zeros.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
    } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
    }
}

// Single use: Run moves out_ away, so each Writer writes one document.
class Writer {
  public:
    explicit Writer(const WriteOptions& options) : options_(options) {}

    // Each pass either closes the top container, once its next index reaches its count, or writes
    // the separator, indentation and key for one child and hands it to WriteValue, which may push
    // a new frame.
    std::string Run(const Document& document) {
        WriteValue(document);
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.count) {
                const bool object = top.value->is_object();
                const std::size_t count = top.count;
                stack_.pop_back();
                // The closing bracket goes on its own line at the parent's depth, except for an
                // empty container, which stays as {} or [].
                if (count > 0) NewLine(stack_.size());
                out_ += object ? '}' : ']';
                continue;
            }
            // A comma precedes every child but the first, and the child's line is indented by the
            // stack depth, one level deeper than its container's bracket.
            if (top.next > 0) out_ += ',';
            NewLine(stack_.size());
            const Document* child;
            if (top.value->is_object()) {
                // Document order is used when sorted is empty, that is when sort_keys is off or
                // the object has fewer than two members.
                const Member& member =
                    top.sorted.empty()
                        ? *(top.members->begin() + static_cast<std::ptrdiff_t>(top.next))
                        : *top.sorted[top.next];
                AppendQuoted(out_, member.first);
                out_ += options_.indent >= 0 ? ": " : ":";
                child = &member.second;
            } else {
                child = &(*top.value)[top.next];
            }
            // Advanced before WriteValue, because pushing a child frame can reallocate stack_ and
            // leave top dangling.
            ++top.next;
            WriteValue(*child);
        }
        return std::move(out_);
    }

  private:
    using Member = Document::object_t::value_type;

    // One open container: members is null for arrays, sorted holds member pointers only when keys
    // are sorted, and next is the index of the child to write, counting up to count.
    struct Frame {
        const Document* value;
        const Document::object_t* members;
        std::vector<const Member*> sorted;
        std::size_t count;
        std::size_t next = 0;
    };

    // Scalars are written at once; containers open here and fill from the loop in Run.
    void WriteValue(const Document& value) {
        switch (value.type()) {
            case Document::value_t::object: {
                const auto& members = value.get_ref<const Document::object_t&>();
                Frame frame{&value, &members, {}, members.size()};
                // Sorting pointers leaves the document untouched; std::string's < compares chars
                // as unsigned, which gives the byte order WriteOptions describes.
                if (options_.sort_keys && members.size() > 1) {
                    frame.sorted.reserve(members.size());
                    for (const auto& m : members) frame.sorted.push_back(&m);
                    std::sort(frame.sorted.begin(), frame.sorted.end(),
                              [](const Member* a, const Member* b) { return a->first < b->first; });
                }
                out_ += '{';
                stack_.push_back(std::move(frame));
                break;
            }
            case Document::value_t::array:
                out_ += '[';
                stack_.push_back(Frame{&value, nullptr, {}, value.size()});
                break;
            case Document::value_t::string:
                AppendQuoted(out_, value.get_ref<const std::string&>());
                break;
            case Document::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                break;
            case Document::value_t::number_integer: {
                const auto i = value.get<std::int64_t>();
                // The conversion rounds integers beyond 2^53, e.g. 9007199254740993 is written as
                // 9007199254740992.
                if (options_.float64_numbers) {
                    AppendNumber(out_, static_cast<double>(i));
                } else {
                    AppendInteger(out_, i);
                }
                break;
            }
            case Document::value_t::number_unsigned: {
                const auto u = value.get<std::uint64_t>();
                if (options_.float64_numbers) {
                    AppendNumber(out_, static_cast<double>(u));
                } else {
                    AppendInteger(out_, u);
                }
                break;
            }
            case Document::value_t::number_float:
                AppendNumber(out_, value.get<double>());
                break;
            // Binary and discarded values have no JSON text and are written as null.
            case Document::value_t::null:
            case Document::value_t::binary:
            case Document::value_t::discarded:
                out_ += "null";
                break;
        }
    }

    // Compact output (indent below zero) adds nothing; indent 0 still breaks lines but adds no
    // spaces.
    void NewLine(std::size_t depth) {
        if (options_.indent < 0) return;
        out_ += '\n';
        out_.append(depth * static_cast<std::size_t>(options_.indent), ' ');
    }

    // A reference, so the options given to the constructor must outlive the Writer.
    const WriteOptions& options_;
    std::string out_;
    std::vector<Frame> stack_;
};

}  // namespace

std::string Write(const Document& document, const WriteOptions& options) {
    return Writer(options).Run(document);
}

// Shares AppendNumber with the writer, so a number formatted here matches one written inside a
// document.
std::string FormatNumber(double value) {
    std::string out;
    AppendNumber(out, value);
    return out;
}

}  // namespace json
