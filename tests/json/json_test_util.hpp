// What the json tests share: reading a literal that must parse, and the record write forms.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace json {

inline const WriteOptions kRecordIndented{
    .indent = 2, .sort_keys = false, .float64_numbers = false};
inline const WriteOptions kRecordCompact{
    .indent = -1, .sort_keys = false, .float64_numbers = false};

inline Document MustParse(std::string_view text, ParseOptions options = {}) {
    auto doc = Parse(text, options);
    EXPECT_TRUE(doc.Ok()) << doc.error().Message();
    return doc.Ok() ? std::move(doc).value() : Document();
}

}  // namespace json
