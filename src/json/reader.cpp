/*
 * Turns JSON text into a Document using an explicit stack instead of recursion. ParseValue reads
 * scalars directly and pushes a Frame for each object or array it opens. Each finished value goes
 * to the frame on top, or becomes the result once no frame is left. The readers all advance one
 * shared cursor, pos_. On failure they record the reason in fault_ through AtEnd or Fail and
 * return false, which every caller passes straight up. Run adds the check for trailing text, and
 * Parse turns any exception into a fixed error.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace json {
namespace {

// Iterative, so that nesting costs heap rather than stack: the depth limit is the only bound.
class Parser {
  public:
    // Keeps only a view of the text, so the text must outlive the Parser; Parse builds and runs it
    // within one expression.
    Parser(std::string_view text, const ParseOptions& options)
        : in_(text), max_depth_(options.max_depth), allow_trailing_(options.allow_trailing) {}

    // The cursor and stack are never reset, so a second Run would start where the first one
    // stopped. With allow_trailing set, whatever follows the first value, whitespace included, is
    // left unread.
    util::Result<Document> Run() {
        Document value;
        if (!ParseValue(value)) return fault_.error();
        if (!allow_trailing_) {
            // Trailing whitespace passes, so "1 \n" parses, while "1 2" fails at offset 2, where
            // the 2 is.
            SkipSpace();
            if (pos_ < in_.size()) {
                Fail("after top-level value");
                return fault_.error();
            }
        }
        return value;
    }

  private:
    // One open object or array. For an object, key holds the name read by ReadKey until its value
    // arrives in AddMember.
    struct Frame {
        Document container;
        std::string key;
        // Names seen so far, kept once an object grows past a few members.
        std::unordered_set<std::string> names;
    };

    // Each pass of the outer loop reads one value or opens one container. The inner loop then
    // attaches that value and keeps closing containers whose end follows. So "[[1]]" reads 1,
    // attaches it, closes the inner array, attaches that, and closes the outer array, which
    // empties the stack.
    bool ParseValue(Document& result) {
        Document value;
        for (;;) {
            // Read one value, or open a container and go on with its first element.
            SkipSpace();
            if (AtEnd()) return false;
            const char c = in_[pos_];
            if (c == '{' || c == '[') {
                // The check comes before the push, so with max_depth 1000, up to 1000 nested
                // containers read and the 1001st opening bracket fails at its own offset.
                if (static_cast<int>(stack_.size()) >= max_depth_) {
                    fault_ = util::Errorf("exceeded max depth at offset {}", pos_);
                    return false;
                }
                ++pos_;
                stack_.push_back(Frame{c == '{' ? Document::object() : Document::array(), {}, {}});
                SkipSpace();
                if (AtEnd()) return false;
                // A non-empty object needs its first key here. The outer loop then reads that
                // member's value, or the array's first element.
                if (in_[pos_] != (c == '{' ? '}' : ']')) {
                    if (c == '{' && !ReadKey()) return false;
                    continue;
                }
                ++pos_;  // empty container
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
                // After a comma the outer loop must find a value, so "[1,]" fails with "looking
                // for beginning of value" and {"a":1,} fails in ReadKey.
                if (d == ',') {
                    ++pos_;
                    if (object) {
                        SkipSpace();
                        if (AtEnd() || !ReadKey()) return false;
                    }
                    break;
                }
                // A closing bracket completes the container, which is then handed to its parent on
                // the next pass.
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
        // Below 16 members a linear scan finds repeats. From then on, the names set is built once
        // from the members already present and kept in step, so each later check is a hash lookup.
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
        // erase shifts the later members forward, so {"a":1,"b":2,"a":3} ends as b:2, a:3. The set
        // keeps the name, which is right since it is added back at once.
        if (repeated) members.erase(frame.key);
        // Appending to the underlying vector skips ordered_map's own key search, which was already
        // done above.
        static_cast<Document::object_t::Container&>(members).emplace_back(std::move(frame.key),
                                                                          std::move(value));
        // A moved-from string has an unspecified value; clearing it leaves the frame's key empty
        // until the next ReadKey.
        frame.key.clear();
    }

    bool ReadString(std::string& out) {
        ++pos_;  // opening quote
        const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data());
        for (;;) {
            std::size_t run = pos_;
            // Printable ASCII other than quote and backslash needs no work and is copied with one
            // append per run.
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
                // An invalid byte yields one U+FFFD and the scan resumes at the next byte, so two
                // stray continuation bytes read as two replacement characters.
                const std::size_t n = util::ValidSequenceLength(in_, pos_);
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
                    // ReadHex4 moves the cursor past the four digits, so this case ends with
                    // continue rather than the shared ++pos_ below.
                    ++pos_;
                    std::uint32_t cp;
                    if (!ReadHex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xE000) {
                        // A high surrogate joins a following low one; anything else is U+FFFD
                        // and the next escape is read on its own.
                        std::uint32_t low = 0;
                        if (cp < 0xDC00 && PeekLowSurrogate(low)) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            pos_ += 6;
                        } else {
                            cp = 0xFFFD;
                        }
                    }
                    util::AppendRune(out, cp);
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
            const int d = util::HexDigitValue(in_[pos_]);
            if (d < 0) {
                Fail("in \\u hexadecimal character escape");
                return false;
            }
            cp = cp * 16 + static_cast<std::uint32_t>(d);
            ++pos_;
        }
        return true;
    }

    // Looks at the next six bytes without moving the cursor or recording a fault. A malformed
    // escape there is left for the main loop, which then fails on it.
    bool PeekLowSurrogate(std::uint32_t& low) const {
        if (in_.size() - pos_ < 6 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
        low = 0;
        for (std::size_t i = 2; i < 6; ++i) {
            const int d = util::HexDigitValue(in_[pos_ + i]);
            if (d < 0) return false;
            low = low * 16 + static_cast<std::uint32_t>(d);
        }
        return low >= 0xDC00 && low < 0xE000;
    }

    bool ReadLiteral(Document& value) {
        const char c = in_[pos_];
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        const std::size_t start = pos_;
        // Only the first letter was checked by ParseValue. pos_ is set before each comparison, so
        // a fault names the first wrong byte (offset 3 in "nulL"). Nothing after the word is
        // checked here: in "truex" the x fails in the caller.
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
        // A leading zero ends the integer part, so in "01" the 0 is read as the number and the 1
        // then fails as an unexpected character.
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
            if (*first != '-' && std::from_chars(first, last, u).ec == std::errc{}) {
                value = u;
                return true;
            }
        }
        double d;
        const auto [end, ec] = std::from_chars(first, last, d);
        // A range error is either underflow, read as a signed zero (1e-400 gives 0), or overflow,
        // which fails (1e400).
        if (ec == std::errc::result_out_of_range && Underflows(std::string_view(first, last))) {
            d = *first == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc{} || end != last || !std::isfinite(d)) {
            fault_ = util::Errorf("number out of range at offset {}", start);
            return false;
        }
        value = d;
        return true;
    }

    // For a well-formed literal that does not fit a double: true when it is too small rather
    // than too large, which reads as zero.
    static bool Underflows(std::string_view literal) {
        const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
        std::size_t i = literal[0] == '-' ? 1 : 0;
        // The value is 0.d... * 10^(magnitude + exponent), d the first significant digit.
        std::int64_t magnitude = 0;
        bool significant = false;
        // Leading zeros of the integer part do not count; each digit from the first nonzero one
        // adds one, so "123" gives magnitude 3.
        for (; i < literal.size() && is_digit(literal[i]); ++i) {
            significant = significant || literal[i] != '0';
            if (significant) ++magnitude;
        }
        if (i < literal.size() && literal[i] == '.') {
            // Zeros in the fraction before the first significant digit lower the magnitude:
            // "0.0012" gives -2, since it is 0.12 * 10^-2.
            for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
                significant = significant || literal[i] != '0';
                if (!significant) --magnitude;
            }
        }
        std::int64_t exponent = 0;
        if (i < literal.size()) {
            ++i;  // 'e' or 'E'
            const bool negative = literal[i] == '-';
            if (literal[i] == '-' || literal[i] == '+') ++i;
            for (; i < literal.size(); ++i) {
                // The clamp keeps a long run of exponent digits from overflowing; an exponent that
                // large decides the result by itself.
                exponent =
                    std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
            }
            if (negative) exponent = -exponent;
        }
        // At or below zero the value is under 1 in magnitude, so the range error can only be
        // underflow: "123e-500" gives 3 - 500.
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
        // Callers test this before each read of in_[pos_], so one test both guards the index and
        // records the fault.
        if (pos_ < in_.size()) return false;
        fault_ = util::Error("unexpected end of JSON input", util::ErrorKind::kUnexpectedEnd);
        return true;
    }

    // Records the cursor's current offset, so callers leave pos_ on the offending byte. It returns
    // false so a reader can return its result directly.
    bool Fail(std::string_view context) {
        fault_ = util::Errorf("invalid character at offset {} {}", pos_, context);
        return false;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    int max_depth_;
    bool allow_trailing_;
    std::vector<Frame> stack_;
    // Set where the failure happened; Run returns it whenever a reader returns false.
    util::Status fault_;  // why parsing stopped
};

}  // namespace

util::Result<Document> Parse(std::string_view text, ParseOptions options) {
    try {
        return Parser(text, options).Run();
    } catch (const std::exception&) {
        // Only allocation can fail in there; its text says nothing about the input.
        return util::Error("out of memory reading JSON input");
    }
}

}  // namespace json
