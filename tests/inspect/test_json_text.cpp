// The tool's JSON: valid UTF-8 whatever the bytes it is given, numbers as
// they always were written.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "inspect/report.h"

namespace {

TEST(JsonText, BytesThatAreNotUtf8AreWrittenEscaped) {
    struct Case {
        std::string bytes, written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},                       // two-byte sequences
        {"\xe3\x83\xa1\xe3\x83\xa2", "\xe3\x83\xa1\xe3\x83\xa2"},           // "メモ"
        {"\xf0\x9f\x93\x9d", "\xf0\x9f\x93\x9d"},                           // four bytes
        {"\x83\x81\x83\x82", "\\x83\\x81\\x83\\x82"},                       // "メモ" in Shift_JIS
        {"a\x82\xa0z", "a\\x82\\xA0z"},
        {"\xc0\xaf", "\\xC0\\xAF"},                                         // overlong '/'
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},                                // overlong, three bytes
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                                // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                       // past U+10FFFF
        {"\xf5", "\\xF5"},
        {"\xe3\x83", "\\xE3\\x83"},                                         // cut short
        {"\xe3\x83" "a", "\\xE3\\x83" "a"},
        {"C:\\Users", "C:\\Users"},                                         // backslashes stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inspect::utf8_or_escaped(c.bytes), c.written) << c.written;
        // Written as JSON, in a name and in a value, it reads back as the escaped text.
        inspect::Value v;
        v.add(c.bytes, c.bytes);
        const std::string json = inspect::json_text(v);
        ASSERT_TRUE(nlohmann::json::accept(json)) << json;
        const nlohmann::json read = nlohmann::json::parse(json);
        EXPECT_EQ(read.at(c.written), c.written) << json;
    }
}

TEST(JsonText, LayoutAndNumbersAsTheToolAlwaysWroteThem) {
    inspect::Value v;
    v.add("whole", inspect::Value::num(1081738800));
    v.add("half", inspect::Value::num(2.5));
    v.add("none", inspect::Value::num(std::numeric_limits<double>::infinity()));
    v.add("n", 7);
    v.add("yes", inspect::Value::boolean(true));
    v.add("empty", inspect::Value::array());
    inspect::Value& list = v.add("list", inspect::Value::array());
    list.push(inspect::Value::str("a\tb\"c\\\n"));
    list.push(inspect::Value::object());
    v.add("word", inspect::Value::word("(folder)"));
    EXPECT_EQ(inspect::json_text(v),
              "{\n"
              "  \"whole\": 1081738800,\n"
              "  \"half\": 2.5,\n"
              "  \"none\": null,\n"
              "  \"n\": 7,\n"
              "  \"yes\": true,\n"
              "  \"empty\": [],\n"
              "  \"list\": [\n"
              "    \"a\\tb\\\"c\\\\\\n\",\n"
              "    {}\n"
              "  ],\n"
              "  \"word\": \"(folder)\"\n"
              "}\n");
}

}  // namespace
