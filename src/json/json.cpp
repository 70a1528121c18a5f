/*
 * Parses JSON text into an order-keeping Document, writes a Document back to text, and reads
 * object members into typed fields. The Parser and Writer each replace recursion with a stack of
 * frames, one per open container with the innermost last. The parser moves a single position
 * through the input. On any failure it stores one fault and returns false up to Run, which returns
 * that fault. The Writer's Run loop pops frames as their children run out. ReadRecord matches each
 * member name to a Field, first exactly and then case-folded, and hands the value to ReadField,
 * which dispatches on the field's target type.
 */
#include "json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "util/utf8.hpp"

namespace json {
namespace {

// ---------------------------------------------------------------------------------------
// Parser

// Iterative, so that nesting costs heap rather than stack: the depth limit is the only bound.
class Parser {
  public:
    // `in_` is a view, so `text` must outlive the parser. `max_depth_` bounds the number of
    // simultaneously open containers.
    Parser(std::string_view text, const ParseOptions& options)
        : in_(text), max_depth_(options.max_depth), allow_trailing_(options.allow_trailing) {}

    // Every false return from ParseValue has set `fault_` beforehand, so the dereference holds.
    // With `allow_trailing_`, anything after the first complete value is ignored unread.
    util::Result<Document> Run() {
        Document value;
        if (!ParseValue(value)) return std::move(*fault_);
        if (!allow_trailing_) {
            SkipSpace();
            if (pos_ < in_.size()) {
                Fail("after top-level value");
                return std::move(*fault_);
            }
        }
        return value;
    }

  private:
    struct Frame {
        // `key` holds the member name read by ReadKey until AddMember consumes it with the value;
        // it is unused for arrays.
        Document container;
        std::string key;
        // Names seen so far, kept once an object grows past a few members.
        std::unordered_set<std::string> names;
    };

    bool ParseValue(Document& result) {
        // The outer loop reads one token. An opening bracket pushes a frame and loops back for the
        // first element, reading the key first for an object. The inner loop appends the finished
        // value to the innermost container. A comma breaks back out for the next element, and a
        // closer pops the frame and hands the closed container to its parent. For "[1,[2]]", the
        // outer loop pushes a frame and reads 1, then the comma leads back to push a second frame
        // and read 2, and the two "]" pop both frames in turn.
        Document value;
        for (;;) {
            // Read one value, or open a container and go on with its first element.
            SkipSpace();
            if (AtEnd()) return false;
            const char c = in_[pos_];
            if (c == '{' || c == '[') {
                // Checked before pushing, so max_depth 1 accepts "[1]" but rejects "[[1]]", and a
                // depth of 0 or less rejects every container.
                if (static_cast<int>(stack_.size()) >= max_depth_) {
                    fault_ = util::errorf("exceeded max depth at offset {}", pos_);
                    return false;
                }
                ++pos_;
                stack_.push_back(Frame{c == '{' ? Document::object() : Document::array(), {}, {}});
                SkipSpace();
                if (AtEnd()) return false;
                // For a non-empty container, `continue` makes the outer loop read the first
                // element.
                if (in_[pos_] != (c == '{' ? '}' : ']')) {
                    if (c == '{' && !ReadKey()) return false;
                    continue;
                }
                ++pos_;  // empty container
                // An empty container is complete at once and goes straight to the hand-off loop as
                // a value.
                value = std::move(stack_.back().container);
                stack_.pop_back();
            } else if (c == '"') {
                std::string s;
                if (!ReadString(s)) return false;
                value = std::move(s);
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!ReadNumber(value)) return false;
            } else if (c == 't' || c == 'f' || c == 'n') {
                if (!ReadLiteral(value)) return false;
            } else {
                Fail("looking for beginning of value");
                return false;
            }

            // Hand the value to its container, closing containers as they end.
            for (;;) {
                if (stack_.empty()) {
                    result = std::move(value);
                    return true;
                }
                Frame& top = stack_.back();
                const bool object = top.container.is_object();
                if (object) {
                    AddMember(top, std::move(value));
                } else {
                    top.container.get_ref<Document::array_t&>().push_back(std::move(value));
                }
                SkipSpace();
                if (AtEnd()) return false;
                const char d = in_[pos_];
                if (d == ',') {
                    ++pos_;
                    if (object) {
                        SkipSpace();
                        // A key must follow a comma in an object, so "{\"a\":1,}" fails in ReadKey
                        // at '}'. For an array, "[1,]" fails back in the outer loop as not the
                        // beginning of a value.
                        if (AtEnd() || !ReadKey()) return false;
                    }
                    break;
                }
                if (d == (object ? '}' : ']')) {
                    ++pos_;
                    value = std::move(top.container);
                    stack_.pop_back();
                    continue;
                }
                Fail(object ? "after object key:value pair" : "after array element");
                return false;
            }
        }
    }

    // At the opening quote of a member name: reads it and the colon after it.
    bool ReadKey() {
        // Callers check AtEnd first, so indexing at `pos_` is in range.
        if (in_[pos_] != '"') {
            Fail("looking for beginning of object key string");
            return false;
        }
        std::string key;
        if (!ReadString(key)) return false;
        SkipSpace();
        if (AtEnd()) return false;
        if (in_[pos_] != ':') {
            Fail("after object key");
            return false;
        }
        ++pos_;
        stack_.back().key = std::move(key);
        return true;
    }

    // A repeated name replaces the earlier member and moves to the end, as if the object were
    // filled member by member into a map that remembers the last write.
    static void AddMember(Frame& frame, Document value) {
        // Below 16 members, a linear scan finds a repeat. From 16 on, `names` is filled from the
        // existing members the first time it is needed and then detects repeats by insert. The
        // name set is unchanged by a repeat (erase then re-add), so it stays in step with the
        // object. For {"a":1,"b":2,"a":3} the result is {"b":2,"a":3}. Appending to the underlying
        // vector skips ordered_json's own lookup, since any repeat has already been removed.
        constexpr std::size_t kLinearLimit = 16;
        auto& members = frame.container.get_ref<Document::object_t&>();
        bool repeated;
        if (members.size() < kLinearLimit) {
            repeated = std::any_of(members.begin(), members.end(),
                                   [&](const auto& m) { return m.first == frame.key; });
        } else {
            if (frame.names.empty()) {
                for (const auto& m : members) frame.names.insert(m.first);
            }
            repeated = !frame.names.insert(frame.key).second;
        }
        if (repeated) members.erase(frame.key);
        static_cast<Document::object_t::Container&>(members).emplace_back(std::move(frame.key),
                                                                          std::move(value));
        frame.key.clear();
    }

    bool ReadString(std::string& out) {
        // Entered at the opening quote. Runs of printable ASCII are copied in bulk, bytes below
        // 0x20 are rejected, and 0x7F passes through as a plain byte.
        ++pos_;  // opening quote
        const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data());
        for (;;) {
            std::size_t run = pos_;
            while (run < in_.size() && bytes[run] >= 0x20 && bytes[run] < 0x80 &&
                   bytes[run] != '"' && bytes[run] != '\\') {
                ++run;
            }
            out.append(in_.data() + pos_, run - pos_);
            pos_ = run;
            if (AtEnd()) return false;
            const unsigned char c = bytes[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                Fail("in string literal");
                return false;
            }
            if (c >= 0x80) {
                const std::size_t n = util::ValidSequenceLength(in_, pos_);
                // A length of 0 is taken as an invalid byte, replaced by U+FFFD. Each such byte is
                // replaced on its own, so two bad bytes give two replacements.
                if (n == 0) {
                    out += util::kReplacementChar;
                    ++pos_;
                } else {
                    out.append(in_.data() + pos_, n);
                    pos_ += n;
                }
                continue;
            }
            // Backslash.
            ++pos_;
            if (AtEnd()) return false;
            switch (in_[pos_]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    ++pos_;
                    std::uint32_t cp;
                    if (!ReadHex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xE000) {
                        // A high surrogate joins a following low one; anything else is U+FFFD
                        // and the next escape is read on its own.
                        std::uint32_t low = 0;
                        if (cp < 0xDC00 && PeekLowSurrogate(low)) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            // PeekLowSurrogate only looks ahead, so the six characters of the low
                            // escape are skipped here.
                            pos_ += 6;
                        } else {
                            cp = 0xFFFD;
                        }
                    }
                    util::AppendRune(out, cp);
                    // `pos_` already stands after the hex digits. The shared `++pos_` below is
                    // only for one-character escapes.
                    continue;
                }
                default:
                    Fail("in string escape code");
                    return false;
            }
            ++pos_;
        }
    }

    bool ReadHex4(std::uint32_t& cp) {
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            if (AtEnd()) return false;
            const int d = HexDigit(in_[pos_]);
            if (d < 0) {
                Fail("in \\u hexadecimal character escape");
                return false;
            }
            cp = cp * 16 + static_cast<std::uint32_t>(d);
            ++pos_;
        }
        return true;
    }

    bool PeekLowSurrogate(std::uint32_t& low) const {
        if (in_.size() - pos_ < 6 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
        low = 0;
        for (std::size_t i = 2; i < 6; ++i) {
            const int d = HexDigit(in_[pos_ + i]);
            if (d < 0) return false;
            low = low * 16 + static_cast<std::uint32_t>(d);
        }
        return low >= 0xDC00 && low < 0xE000;
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool ReadLiteral(Document& value) {
        // The caller has matched the first letter. On a mismatch the reported offset is the first
        // differing character. Nothing checks what follows the word, so in "truex" the 'x' is
        // rejected later by the container or by Run.
        const char c = in_[pos_];
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        const std::size_t start = pos_;
        for (std::size_t i = 1; i < word.size(); ++i) {
            pos_ = start + i;
            if (AtEnd()) return false;
            if (in_[pos_] != word[i]) {
                return Fail(c == 't'   ? "in literal true"
                            : c == 'f' ? "in literal false"
                                       : "in literal null");
            }
        }
        pos_ = start + word.size();
        if (c == 'n') {
            value = nullptr;
        } else {
            value = c == 't';
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool ReadNumber(Document& value) {
        // After a leading '0' no more integer digits are read, so in "01" the '1' is left for the
        // caller to reject. An integral literal tries int64, then uint64, and otherwise falls
        // through to double. For example, 18446744073709551616 (2^64) and -9223372036854775809
        // both become doubles.
        const std::size_t start = pos_;
        auto digit = [&] { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
        auto digits = [&] {
            while (digit()) ++pos_;
        };
        if (in_[pos_] == '-') {
            ++pos_;
            if (AtEnd()) return false;
            if (!digit()) return Fail("in numeric literal");
        }
        if (in_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        bool integral = true;
        if (pos_ < in_.size() && in_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (AtEnd()) return false;
            if (!digit()) return Fail("after decimal point in numeric literal");
            digits();
        }
        if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
            if (AtEnd()) return false;
            if (!digit()) return Fail("in exponent of numeric literal");
            digits();
        }
        const char* first = in_.data() + start;
        const char* last = in_.data() + pos_;
        // "-0" stays a double so that its sign survives a round trip; records still read it
        // as the integer 0.
        if (integral && std::string_view(first, last) != "-0") {
            std::int64_t i;
            if (std::from_chars(first, last, i).ec == std::errc{}) {
                value = i;
                return true;
            }
            std::uint64_t u;
            // A negative literal that overflowed int64 is not tried as unsigned.
            if (*first != '-' && std::from_chars(first, last, u).ec == std::errc{}) {
                value = u;
                return true;
            }
        }
        double d;
        const auto [end, ec] = std::from_chars(first, last, d);
        // from_chars reports out_of_range for both overflow and underflow. Only the too-small case
        // is accepted, as a signed zero, so "1e-400" reads as 0.0 while "1e400" is an error.
        if (ec == std::errc::result_out_of_range && Underflows(std::string_view(first, last))) {
            d = *first == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc{} || end != last || !std::isfinite(d)) {
            fault_ = util::errorf("number out of range at offset {}", start);
            return false;
        }
        value = d;
        return true;
    }

    // For a well-formed literal that does not fit a double: true when it is too small rather
    // than too large, which reads as zero.
    static bool Underflows(std::string_view literal) {
        const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
        // Only leading zeros before the first significant digit count. In the fraction they lower
        // the magnitude, and in the integer part every digit from the first non-zero one raises
        // it. "1e-400" gives magnitude 1 and exponent -400, sum -399, so it underflows. "1e400"
        // sums to 401, so it overflows. "0.001e-400" gives magnitude -2.
        std::size_t i = literal[0] == '-' ? 1 : 0;
        // The value is 0.d... * 10^(magnitude + exponent), d the first significant digit.
        std::int64_t magnitude = 0;
        bool significant = false;
        for (; i < literal.size() && is_digit(literal[i]); ++i) {
            significant = significant || literal[i] != '0';
            if (significant) ++magnitude;
        }
        if (i < literal.size() && literal[i] == '.') {
            for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
                significant = significant || literal[i] != '0';
                if (!significant) --magnitude;
            }
        }
        std::int64_t exponent = 0;
        // The literal is well-formed, so anything left after the digits is an exponent with at
        // least one digit. That keeps `literal[i]` in range.
        if (i < literal.size()) {
            ++i;  // 'e' or 'E'
            const bool negative = literal[i] == '-';
            if (literal[i] == '-' || literal[i] == '+') ++i;
            for (; i < literal.size(); ++i) {
                exponent =
                    std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
            }
            if (negative) exponent = -exponent;
        }
        return magnitude + exponent <= 0;
    }

    void SkipSpace() {
        while (pos_ < in_.size() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Running out of input is its own fault, whatever was being read.
    bool AtEnd() {
        // Sets the fault as a side effect, so callers use it only where running out of input is an
        // error. Optional parts of a number test `pos_` directly instead.
        if (pos_ < in_.size()) return false;
        fault_ = util::Error("unexpected end of JSON input");
        return true;
    }

    bool Fail(std::string_view context) {
        // Returns false so callers can write `return Fail(...)`. The offset is that of the
        // offending byte.
        fault_ = util::errorf("invalid character at offset {} {}", pos_, context);
        return false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    int max_depth_;
    bool allow_trailing_;
    std::vector<Frame> stack_;
    std::optional<util::Error> fault_;
};

// ---------------------------------------------------------------------------------------
// Writer

void AppendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            const std::size_t n = util::ValidSequenceLength(text, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else if (n == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                       (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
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
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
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
    // 24 bytes holds the 20 digits of the largest uint64 or the sign and 19 digits of the smallest
    // int64.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void AppendNumber(std::string& out, double value) {
    // NaN and infinities have no JSON form and are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the value, closest to it among those; the fixed
    // form is laid out from them by hand, since to_chars in fixed form prints every digit of
    // a large integer (2^64 as 18446744073709551616 rather than 18446744073709552000).
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    const std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e_pos = text.find('e');
    const std::string_view mantissa = text.substr(0, e_pos);
    int exponent = 0;
    // Skips the 'e' and any '+', which from_chars does not accept. The scientific output always
    // has an exponent, so `e_pos` is valid.
    std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), end, exponent);

    const double magnitude = std::fabs(value);
    // Example: 1e-7 becomes "1e-7", and 1e21 becomes "1e+21". Zero always takes the fixed form.
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        // "1e-07" -> "1e-7"; the exponent keeps its sign, and positive ones are >= 21 here.
        out += mantissa;
        out += exponent < 0 ? "e-" : "e+";
        AppendInteger(out, exponent < 0 ? -exponent : exponent);
        return;
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c == '-') {
            out += '-';
        } else if (c != '.') {
            digits += c;
        }
    }
    // Example: 0.00125 is "1.25e-03", which gives "0." plus two zeros plus "125", that is
    // "0.00125".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // Example: 1234.5 is "1.2345e+03" with whole 4, giving "1234.5". 100 is "1e+02", with digits
    // padded to "100". Zero is "0e+00", giving "0", and -0.0 gives "-0".
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
    } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
    }
}

class Writer {
  public:
    explicit Writer(const WriteOptions& options) : options_(options) {}

    std::string Run(const Document& document) {
        WriteValue(document);
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.count) {
                const bool object = top.value->is_object();
                const std::size_t count = top.count;
                stack_.pop_back();
                // After the pop, the stack size equals the depth of the closing bracket's own
                // line.
                if (count > 0) NewLine(stack_.size());
                out_ += object ? '}' : ']';
                continue;
            }
            if (top.next > 0) out_ += ',';
            NewLine(stack_.size());
            const Document* child;
            if (top.value->is_object()) {
                const Member& member =
                    top.sorted.empty() ? *(top.members->begin() + top.next) : *top.sorted[top.next];
                AppendQuoted(out_, member.first);
                out_ += options_.indent >= 0 ? ": " : ":";
                child = &member.second;
            } else {
                child = &(*top.value)[top.next];
            }
            ++top.next;
            WriteValue(*child);
        }
        return std::move(out_);
    }

  private:
    using Member = Document::object_t::value_type;

    struct Frame {
        // Pointers into the document being written, which must not change during Run. `count` is
        // fixed when the container opens.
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
                // Keys compare by bytes. With zero or one member, order is already settled.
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
                // Written through double, so integers beyond 2^53 lose precision: 9007199254740993
                // prints as 9007199254740992.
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
            case Document::value_t::null:
            // These kinds have no JSON text and are written as null.
            case Document::value_t::binary:
            case Document::value_t::discarded:
                out_ += "null";
                break;
        }
    }

    void NewLine(std::size_t depth) {
        // A negative indent gives compact output. An indent of 0 still breaks lines, with no
        // leading spaces.
        if (options_.indent < 0) return;
        out_ += '\n';
        out_.append(depth * static_cast<std::size_t>(options_.indent), ' ');
    }

    // Held by reference, so the options must outlive the Writer, as they do in Write.
    const WriteOptions& options_;
    std::string out_;
    std::vector<Frame> stack_;
};

// ---------------------------------------------------------------------------------------
// Records

// Member names fold as the standard library of the tool's peers folds them: upper case of
// lower case per rune. Only runes that fold onto ASCII matter, since field names are ASCII;
// every other non-ASCII byte stays as it is and so matches nothing.
std::string FoldName(std::string_view name) {
    // Example: "user_Id" folds to "USER_ID". A byte that starts no valid sequence is copied alone
    // and the scan moves one byte on.
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
            ++i;
            continue;
        }
        const std::size_t n = util::ValidSequenceLength(name, i);
        const std::string_view rune = n == 0 ? name.substr(i, 1) : name.substr(i, n);
        if (rune == "\xC4\xB0" || rune == "\xC4\xB1") {  // İ ı
            out += 'I';
        } else if (rune == "\xC5\xBF") {  // ſ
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

// Used only in error messages. Binary and discarded values fall to "null".
std::string_view KindName(const Document& value) {
    switch (value.type()) {
        case Document::value_t::string:
            return "string";
        case Document::value_t::boolean:
            return "bool";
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
    return util::errorf("cannot read {} into {} field {}", KindName(value), field_kind, name);
}

// Accepts both integer kinds and a float only when it is zero. Any other float is rejected even
// when whole, so 1.0 is an error, and an unsigned value above the int64 maximum is an error too.
util::Status ReadInteger(const Document& value, std::string_view name, std::int64_t& target) {
    switch (value.type()) {
        case Document::value_t::number_integer:
            target = value.get<std::int64_t>();
            return util::Ok();
        case Document::value_t::number_unsigned:
            if (value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return util::errorf("cannot read number {} into integer field {}",
                                    value.get<std::uint64_t>(), name);
            }
            target = static_cast<std::int64_t>(value.get<std::uint64_t>());
            return util::Ok();
        case Document::value_t::number_float: {
            // Covers the "-0" the parser keeps as a double, and also literals such as "0.0" or
            // "0e5".
            if (value.get<double>() == 0) {  // "-0"
                target = 0;
                return util::Ok();
            }
            // Near the int64 limits the fixed form would read like a number that fits.
            const double d = value.get<double>();
            std::string shown = FormatNumber(d);
            // FormatNumber uses the fixed form up to 1e21. A value of 2^63 would then show as
            // 9223372036854775808, which looks like it fits, so scientific form is shown from
            // there on.
            if (std::fabs(d) >= 0x1p63) {
                char buf[32];
                const auto end =
                    std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
                shown.assign(buf, end);
            }
            return util::errorf("cannot read number {} into integer field {}", shown, name);
        }
        default:
            return Mismatch(value, "integer", name);
    }
}

util::Status ReadField(const Field& field, const Document& value) {
    // Dispatches on the pointer type held in `field.target`, writing through it only after the
    // kind check passes. A failed check leaves the target as it was.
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
            // Any number kind is accepted and converted to double.
            if (!value.is_number()) return Mismatch(value, "number", field.name);
            *target = value.get<double>();
            return util::Ok();
        }
        util::Status operator()(Document* target) const {
            *target = value;
            return util::Ok();
        }
        util::Status operator()(const Field::Nested& read) const {
            // Shape is checked only for Object or Array. A nested reader with any other shape gets
            // the value unchecked.
            if (field.shape == Field::Shape::Object && !value.is_object()) {
                return Mismatch(value, "object", field.name);
            }
            if (field.shape == Field::Shape::Array && !value.is_array()) {
                return Mismatch(value, "list", field.name);
            }
            return read(value);
        }
        util::Status operator()(std::vector<std::string>* target) const {
            if (!value.is_array()) return Mismatch(value, "list", field.name);
            std::vector<std::string> items;
            items.reserve(value.size());
            for (const auto& element : value) {
                // Null elements become empty strings rather than failing the list.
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

util::Result<Document> Parse(std::string_view text, ParseOptions options) {
    // Parser and Run can only throw from allocation, so any exception is reported as out of
    // memory.
    try {
        return Parser(text, options).Run();
    } catch (const std::exception&) {
        // Only allocation can fail in there; its text says nothing about the input.
        return util::Error("out of memory reading JSON input");
    }
}

std::string Write(const Document& document, const WriteOptions& options) {
    return Writer(options).Run(document);
}

std::string Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

std::string FormatNumber(double value) {
    std::string out;
    AppendNumber(out, value);
    return out;
}

Field Field::Record(std::string_view name, Nested read) {
    // The nested reader runs only after the visitor has confirmed the value is an object.
    Field field(name, std::move(read));
    field.shape = Shape::Object;
    return field;
}

Field Field::List(std::string_view name, Nested each) {
    // Reads elements in order and stops at the first failing status, leaving earlier effects in
    // place.
    Field field(name, [each = std::move(each)](const Document& list) -> util::Status {
        for (const auto& element : list) {
            if (auto status = each(element); !status) return status;
        }
        return util::Ok();
    });
    field.shape = Shape::Array;
    return field;
}

Field Field::Map(std::string_view name,
                 std::function<util::Status(const std::string& key, const Document&)> each) {
    // The Object shape set below makes the visitor check the value is an object, so get_ref cannot
    // meet another kind here.
    Field field(name, [each = std::move(each)](const Document& map) -> util::Status {
        for (const auto& [key, value] : map.get_ref<const Document::object_t&>()) {
            if (auto status = each(key, value); !status) return status;
        }
        return util::Ok();
    });
    field.shape = Shape::Object;
    return field;
}

util::Status ReadRecord(const Document& document, std::initializer_list<Field> fields) {
    // A null document reads as success with nothing assigned, and any other non-object is an
    // error.
    if (document.is_null()) return util::Ok();
    if (!document.is_object()) {
        return util::errorf("cannot read {} into record", KindName(document));
    }
    try {
        std::vector<std::string> folded;
        folded.reserve(fields.size());
        // The field names are folded once per call. `folded[i]` belongs to the i-th field, so the
        // index maps back into `fields`.
        for (const Field& field : fields) folded.push_back(FoldName(field.name));

        for (const auto& [key, value] : document.get_ref<const Document::object_t&>()) {
            const Field* match = nullptr;
            for (const Field& field : fields) {
                // An exact name wins. Otherwise the first field whose folded name equals the
                // folded key is used, so {"ID":1} fills a field named "id". Keys such as "Name"
                // and "name" can both reach one field, and the later member then overwrites the
                // earlier one.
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
            // Unknown keys and null values are skipped, so the target keeps whatever it held
            // before.
            if (match == nullptr || value.is_null()) continue;
            // The first failing field ends the read. Fields already assigned keep their new
            // values.
            if (auto status = ReadField(*match, value); !status) return status;
        }
        return util::Ok();
    } catch (const std::exception&) {
        // A nested reader's own failure; its text may carry input, so it is not passed on.
        return util::Error("failed to read record");
    }
}

}  // namespace json
