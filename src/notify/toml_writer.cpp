/*
 * Reads TOML text into a table through the parser, turning its exceptions into error results, and
 * writes a table back out as TOML text. encodeToml hands the root table to a Writer. Its writeMap
 * splits each table's entries into plain values and table-like ones, and it emits the plain ones
 * first so that no key = value line lands under a later header. writeEntry turns a table into a
 * [dotted.header], each element of an array of tables into a [[dotted.header]], and anything else
 * into an indented key = value line. writeValue renders values inline. All text accumulates in the
 * one out_ string, which take moves out at the end.
 */
#include "notify/toml_writer.hpp"

#include <cmath>
#include <exception>
#include <vector>

#include <fmt/format.h>

namespace notify {

namespace {

using Key = std::vector<std::string_view>;

// True only for a non-empty key made of ASCII letters, digits, '_' and '-', the keys TOML allows
// unquoted; an empty key or one with a dot or a space is written quoted instead.
bool isBareKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void writeQuoted(std::string& out, std::string_view text) {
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

void writeKeyPart(std::string& out, std::string_view key) {
    if (isBareKey(key)) {
        out += key;
    } else {
        writeQuoted(out, key);
    }
}

void writeFloat(std::string& out, double value) {
    // NaN is written as TOML's nan with no sign. Infinities come out of fmt as inf or -inf, which
    // TOML also reads, and the 'n' in the search set below keeps them from getting a ".0". For
    // example, 3.0 formats as "3" and gets ".0" appended, while 1e+20 already has an exponent and
    // is left alone.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    std::string text = fmt::format("{}", value);  // shortest digits that read back the same
    out += text;
    // TOML tells floats from integers by a fraction or an exponent.
    if (text.find_first_of(".eEn") == std::string::npos) out += ".0";
}

void writeDate(std::string& out, const toml::date& d) {
    out += fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

void writeTime(std::string& out, const toml::time& t) {
    out += fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    if (t.nanosecond != 0) {
        // Nanoseconds are padded to nine digits and their trailing zeros dropped, so 500000000
        // becomes .5 and 1000 becomes .000001. The fraction is never all zeros here, because a
        // zero nanosecond skips this branch.
        std::string fraction = fmt::format("{:09}", t.nanosecond);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += '.';
        out += fraction;
    }
}

void writeDateTime(std::string& out, const toml::date_time& dt) {
    writeDate(out, dt.date);
    out += 'T';
    writeTime(out, dt.time);
    // Without an offset this is a local date-time. A zero offset prints as Z and any other as a
    // sign with HH:MM, so -330 minutes becomes -05:30.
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

// An empty array is not counted, so it stays a plain value written inline as [] rather than a
// header with no tables under it. An array that mixes tables with other values is also written
// inline.
bool isArrayOfTables(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr || array->empty()) return false;
    for (const toml::node& element : *array) {
        if (!element.is_table()) return false;
    }
    return true;
}

// A table or an array of tables, which get headers of their own.
bool isTableLike(const toml::node& node) {
    return node.is_table() || isArrayOfTables(node);
}

class Writer {
  public:
    std::string take() { return std::move(out_); }

    // `key` is this table's path, empty at the root, and each child is written with that path plus
    // its own name. The names are views into the table's keys and stay valid only while `table`
    // does. In inline form both groups go into one {a = 1, b = 2}, with table-like entries inline
    // too, and index counts the entries written so that ", " falls only between them.
    void writeMap(const Key& key, const toml::table& table, bool inline_table) {
        std::vector<std::pair<std::string_view, const toml::node*>> direct, sub;
        for (const auto& [name, node] : table) {
            (isTableLike(node) ? sub : direct).emplace_back(name.str(), &node);
        }
        if (inline_table) {
            out_ += '{';
            std::size_t total = direct.size() + sub.size(), index = 0;
            for (const auto* group : {&direct, &sub}) {
                for (const auto& [name, node] : *group) {
                    writeKeyPart(out_, name);
                    out_ += " = ";
                    writeValue(*node);
                    if (++index != total) out_ += ", ";
                }
            }
            out_ += '}';
            return;
        }
        for (const auto* group : {&direct, &sub}) {
            for (const auto& [name, node] : *group) {
                Key child = key;
                child.push_back(name);
                writeEntry(child, *node);
            }
        }
    }

  private:
    // Called before a header; the extra line feed after the previous line's one leaves a blank
    // line. At the very start of the output it adds nothing, so a document that opens with a table
    // has no leading empty line.
    void newline() {
        if (!out_.empty()) out_ += '\n';
    }

    // Two spaces per level beyond the first: a path of length 3 gets four spaces, and a top-level
    // entry gets none.
    void indent(const Key& key) {
        for (std::size_t i = 1; i < key.size(); ++i) out_ += "  ";
    }

    void writeDotted(const Key& key) {
        for (std::size_t i = 0; i < key.size(); ++i) {
            if (i != 0) out_ += '.';
            writeKeyPart(out_, key[i]);
        }
    }

    void writeEntry(const Key& key, const toml::node& node) {
        if (const toml::table* table = node.as_table()) {
            // Only top-level tables get a blank line before their header, while every
            // array-of-tables element gets one at any depth. A table with no plain entries still
            // gets its header, as in [a] followed directly by [a.b].
            if (key.size() == 1) newline();
            indent(key);
            out_ += '[';
            writeDotted(key);
            out_ += "]\n";
            writeMap(key, *table, false);
        } else if (isArrayOfTables(node)) {
            for (const toml::node& element : *node.as_array()) {
                newline();
                indent(key);
                out_ += "[[";
                writeDotted(key);
                out_ += "]]\n";
                // Each element is written under the same path, so its entries and nested tables
                // hang under this [[...]] header and are indented one level deeper.
                writeMap(key, *element.as_table(), false);
            }
        } else {
            indent(key);
            // Only the last part of the path is written, because the header above already names
            // the rest.
            writeKeyPart(out_, key.back());
            out_ += " = ";
            writeValue(node);
            out_ += '\n';
        }
    }

    // Dispatches on the node's concrete type. An inline table gets an empty path, since its keys
    // are never dotted. Arrays recurse element by element, so an array of tables in a value
    // position comes out as [{...}, {...}].
    void writeValue(const toml::node& node) {
        node.visit([this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, toml::table>) {
                writeMap({}, value, true);
            } else if constexpr (std::is_same_v<T, toml::array>) {
                out_ += '[';
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (i != 0) out_ += ", ";
                    writeValue(value[i]);
                }
                out_ += ']';
            } else if constexpr (std::is_same_v<T, toml::value<std::string>>) {
                writeQuoted(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<int64_t>>) {
                out_ += fmt::format("{}", value.get());
            } else if constexpr (std::is_same_v<T, toml::value<double>>) {
                writeFloat(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<bool>>) {
                out_ += value.get() ? "true" : "false";
            } else if constexpr (std::is_same_v<T, toml::value<toml::date>>) {
                writeDate(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<toml::time>>) {
                writeTime(out_, value.get());
            } else if constexpr (std::is_same_v<T, toml::value<toml::date_time>>) {
                writeDateTime(out_, value.get());
            }
        });
    }

    std::string out_;
};

}  // namespace

// A syntax error reports the position where its offending source begins; any other exception
// becomes an error carrying its message.
util::Result<toml::table> parseToml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& err) {
        const auto& begin = err.source().begin;
        return util::errorf("{} (line {}, column {})", err.description(), begin.line, begin.column);
    } catch (const std::exception& err) {
        return util::Error(err.what());
    }
}

std::string encodeToml(const toml::table& document) {
    Writer writer;
    writer.writeMap({}, document, false);
    return writer.take();
}

}  // namespace notify
