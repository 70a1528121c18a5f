// Parse, write, parse again: every input either fails with a text that quotes none of it, or
// reads into a document whose written form is stable from the first write on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void RoundTrip(const json::Document& doc, const json::WriteOptions& options) {
    const std::string once = json::Write(doc, options);
    auto again = json::Parse(once);
    Check(again.Ok());
    Check(json::Write(*again, options) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool stream = size > 0 && (data[0] & 1);
    auto doc = json::Parse(text, {.allow_trailing = stream, .max_depth = 200});
    if (!doc.Ok()) {
        // Error texts are made of our own words and numbers only.
        for (const char c : doc.error().Message()) {
            Check(c >= ' ' && c <= '~' && c != '"' && c != '\'');
        }
        return 0;
    }
    RoundTrip(*doc, {});
    RoundTrip(*doc, {.indent = 2, .sort_keys = false, .float64_numbers = false});

    std::string s;
    std::int64_t i = 0;
    bool b = false;
    double d = 0;
    json::Document any;
    std::vector<std::string> list;
    (void)json::ReadRecord(*doc, {{"a", &s},
                                  {"b", &i},
                                  {"c", &b},
                                  {"d", &d},
                                  {"e", &any},
                                  {"f", &list},
                                  {"g", [](const json::Document& g) {
                                       std::string inner;
                                       return json::ReadRecord(g, {{"k", &inner}});
                                   }}});
    return 0;
}
