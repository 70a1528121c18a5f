#include "toml/toml.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tomldoc {

namespace {

bool IsBareKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void WriteQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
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
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void WriteKeyPart(std::string& out, std::string_view key) {
    if (IsBareKey(key)) {
        out += key;
    } else {
        WriteQuoted(out, key);
    }
}

void WriteFloat(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    std::string text = fmt::format("{}", value);  // shortest digits that read back the same
    out += text;
    // TOML tells floats from integers by a fraction or an exponent.
    if (text.find_first_of(".eEn") == std::string::npos) out += ".0";
}

void WriteDate(std::string& out, const toml::date& d) {
    out += fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

void WriteTime(std::string& out, const toml::time& t) {
    out += fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    if (t.nanosecond != 0) {
        std::string fraction = fmt::format("{:09}", t.nanosecond);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += '.';
        out += fraction;
    }
}

void WriteDateTime(std::string& out, const toml::date_time& dt) {
    WriteDate(out, dt.date);
    out += 'T';
    WriteTime(out, dt.time);
    if (dt.offset) {
        int minutes = dt.offset->minutes;
        if (minutes == 0) {
            out += 'Z';
        } else {
            out += minutes < 0 ? '-' : '+';
            minutes = std::abs(minutes);
            out += fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
        }
    }
}

bool IsArrayOfTables(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr || array->empty()) return false;
    for (const toml::node& element : *array) {
        if (!element.is_table()) return false;
    }
    return true;
}

// A table or an array of tables, which get headers of their own.
bool IsTableLike(const toml::node& node) {
    return node.is_table() || IsArrayOfTables(node);
}

// The entries of a table in written order: plain values first, then tables and arrays of
// tables, each group in the table's (ascending) key order.
using Entries = std::vector<std::pair<std::string_view, const toml::node*>>;

Entries EntriesOf(const toml::table& table) {
    Entries direct, sub;
    for (const auto& [name, node] : table) {
        (IsTableLike(node) ? sub : direct).emplace_back(name.str(), &node);
    }
    direct.insert(direct.end(), sub.begin(), sub.end());
    return direct;
}

// Recurses once per level: the documents it writes come from ParseToml, which refuses
// anything nested more than kMaxTomlDepth levels deep.
class Writer {
  public:
    std::string Take() { return std::move(out_); }

    // The entries of `table`, whose key path is key_.
    void WriteTable(const toml::table& table) {
        for (const auto& [name, node] : EntriesOf(table)) {
            key_.push_back(name);
            if (const toml::table* child = node->as_table()) {
                if (key_.size() == 1) Newline();
                Header("[", "]");
                WriteTable(*child);
            } else if (IsArrayOfTables(*node)) {
                for (const toml::node& element : *node->as_array()) {
                    Newline();
                    Header("[[", "]]");
                    WriteTable(*element.as_table());
                }
            } else {
                Indent();
                WriteKeyPart(out_, name);
                out_ += " = ";
                WriteValue(*node);
                out_ += '\n';
            }
            key_.pop_back();
        }
    }

  private:
    void Newline() {
        if (!out_.empty()) out_ += '\n';
    }

    void Indent() {
        for (std::size_t i = 1; i < key_.size(); ++i) out_ += "  ";
    }

    void Header(std::string_view open, std::string_view close) {
        Indent();
        out_ += open;
        for (std::size_t i = 0; i < key_.size(); ++i) {
            if (i != 0) out_ += '.';
            WriteKeyPart(out_, key_[i]);
        }
        out_ += close;
        out_ += '\n';
    }

    // A value on one line: arrays in brackets, tables inline in braces.
    void WriteValue(const toml::node& node) {
        if (const toml::array* array = node.as_array()) {
            out_ += '[';
            for (std::size_t i = 0; i < array->size(); ++i) {
                if (i != 0) out_ += ", ";
                WriteValue((*array)[i]);
            }
            out_ += ']';
        } else if (const toml::table* table = node.as_table()) {
            out_ += '{';
            const Entries entries = EntriesOf(*table);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i != 0) out_ += ", ";
                WriteKeyPart(out_, entries[i].first);
                out_ += " = ";
                WriteValue(*entries[i].second);
            }
            out_ += '}';
        } else {
            WriteScalar(node);
        }
    }

    void WriteScalar(const toml::node& node) {
        node.visit([this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, toml::value<std::string>>) {
                WriteQuoted(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<int64_t>>) {
                out_ += fmt::format("{}", value.get());
            } else if constexpr (std::is_same_v<T, toml::value<double>>) {
                WriteFloat(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<bool>>) {
                out_ += value.get() ? "true" : "false";
            } else if constexpr (std::is_same_v<T, toml::value<toml::date>>) {
                WriteDate(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<toml::time>>) {
                WriteTime(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<toml::date_time>>) {
                WriteDateTime(out_, value.get());
            }
        });
    }

    std::vector<std::string_view> key_;
    std::string out_;
};

// The position after a basic or literal string, single- or multi-line, that opens at `pos`;
// a single-line string left open ends at its line feed.
std::size_t SkipTomlString(std::string_view text, std::size_t pos) {
    const char quote = text[pos];
    const bool multi = text.substr(pos, 3) == std::string(3, quote);
    pos += multi ? 3 : 1;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\\' && quote == '"') {
            pos += 2;
        } else if (c == quote && (!multi || text.substr(pos, 3) == std::string(3, quote))) {
            pos += multi ? 3 : 1;
            // Up to two more quotes may close a multi-line string.
            while (multi && pos < text.size() && text[pos] == quote) ++pos;
            return pos;
        } else if (c == '\n' && !multi) {
            return pos;
        } else {
            ++pos;
        }
    }
    return pos;
}

// TOML has bytes beyond ASCII only inside strings and comments. The parser meets one
// anywhere else with undefined behaviour (a code point it takes for neither white space
// nor anything else), so such text is refused before it gets there.
util::Status AsciiOutsideStrings(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '#') {
            while (pos < text.size() && text[pos] != '\n') ++pos;
        } else if (c == '"' || c == '\'') {
            pos = SkipTomlString(text, pos);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const std::string_view before = text.substr(0, pos);
            const std::size_t line_start = before.rfind('\n');
            const std::size_t column =
                line_start == std::string_view::npos ? pos + 1 : pos - line_start;
            return util::Errorf(
                "toml: character beyond ASCII outside a string or comment (line {}, column {})",
                std::count(before.begin(), before.end(), '\n') + 1, column);
        } else {
            ++pos;
        }
    }
    return util::Ok();
}

// How deeply a document nests tables and values, found without parsing it: the parser
// recurses once per level of a dotted key or table header, and a few hundred kilobytes of
// "a.a.a..." would exhaust the stack. A level is a part of a dotted key or table header, an
// array of tables, an array or an inline table. Strings and comments are skipped; text that
// is not TOML is left for the parser to reject.
class DepthScanner {
  public:
    explicit DepthScanner(std::string_view text) : text_(text) {}

    // False as soon as anything nests deeper than `limit`.
    bool Within(int limit) {
        limit_ = limit;
        int header = 0;  // levels of the current table header
        while (SkipBlank(true)) {
            if (Peek() == '[') {
                ++pos_;
                int levels = 0;
                if (Peek() == '[') {
                    ++pos_;
                    levels = 1;
                }
                levels += KeyParts(']');
                if (!Fits(levels)) return false;
                header = levels;
                SkipLine();
                continue;
            }
            const int key = KeyParts('=');
            if (!Fits(header + key)) return false;
            if (Peek() != '=') {
                SkipLine();
                continue;
            }
            ++pos_;
            if (!ValueFits(header + key)) return false;
            SkipLine();
        }
        return true;
    }

  private:
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Fits(int depth) const { return depth <= limit_; }

    // Skips white space and comments, line feeds too when `lines`; false at the end.
    bool SkipBlank(bool lines) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || (lines && c == '\n')) {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                return true;
            }
        }
        return false;
    }

    void SkipLine() {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            if (text_[pos_] == '"' || text_[pos_] == '\'') {
                SkipString();
            } else {
                ++pos_;
            }
        }
    }

    void SkipString() { pos_ = SkipTomlString(text_, pos_); }

    // The parts of a dotted key up to `end` (left unconsumed) or the end of the line.
    int KeyParts(char end) {
        int parts = 1;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == end || c == '\n' || c == '#') break;
            if (c == '"' || c == '\'') {
                SkipString();
            } else {
                if (c == '.') ++parts;
                ++pos_;
            }
        }
        return parts;
    }

    // A value whose key sits `depth` levels deep, with the arrays and inline tables in it.
    // Open containers are kept on a heap stack: no recursion per level here either.
    bool ValueFits(int depth) {
        std::vector<std::pair<char, int>> open;  // '[' or '{' and the depth of its elements
        bool want_key = false;                   // in an inline table, before a key
        for (;;) {
            if (!SkipBlank(!open.empty())) return true;
            const char c = Peek();
            if (want_key && c != '}') {
                const int key = KeyParts('=');
                if (Peek() != '=') return true;  // not TOML: the parser says so
                ++pos_;
                depth = open.back().second + key - 1;
                if (!Fits(depth)) return false;
                want_key = false;
                continue;
            }
            if (c == '[' || c == '{') {
                ++pos_;
                if (!Fits(depth + 1)) return false;
                open.emplace_back(c, depth + 1);
                depth += 1;
                want_key = c == '{';
                continue;
            }
            if (c == '"' || c == '\'') {
                SkipString();
            } else if ((c != ']' && c != '}') || open.empty()) {
                while (pos_ < text_.size() && std::string_view(" \t\r\n,]}#").find(text_[pos_]) ==
                                                  std::string_view::npos) {
                    ++pos_;
                }
            }
            // After a value: commas and the ends of containers, up to the next value.
            for (;;) {
                if (open.empty() || !SkipBlank(true)) return true;
                const char next = Peek();
                if (next == ']' || next == '}') {
                    ++pos_;
                    open.pop_back();
                    continue;
                }
                if (next == ',') ++pos_;
                depth = open.back().second;
                want_key = open.back().first == '{';
                break;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int limit_ = 0;
};

}  // namespace

util::Result<toml::table> ParseToml(std::string_view text) {
    // The TOML library reaches undefined behaviour on a document that is nothing but a
    // byte-order mark; the mark carries no content, so it is dropped before parsing.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!DepthScanner(text).Within(kMaxTomlDepth)) return util::Error("toml: nesting too deep");
    if (auto ascii = AsciiOutsideStrings(text); !ascii) return ascii.error();
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& err) {
        const auto& begin = err.source().begin;
        return util::Errorf("{} (line {}, column {})", err.description(), begin.line, begin.column);
    } catch (const std::exception& err) {
        return util::Error(err.what());
    }
}

std::string EncodeToml(const toml::table& document) {
    Writer writer;
    writer.WriteTable(document);
    return writer.Take();
}

}  // namespace tomldoc
