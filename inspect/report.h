// A small tree of values that the dump command builds once and prints either
// for a person (indented "name: value" lines) or as JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace inspect {

struct Value {
    // Word: a text shown bare to people (a decoded mark such as "(folder)"),
    // a string in JSON.
    enum class Kind { Text, Word, Number, Integer, Bool, Object, Array };
    Kind kind = Kind::Object;
    std::string text;   // UTF-8
    double number = 0;
    int64_t integer = 0;
    bool flag = false;
    std::vector<std::pair<std::string, Value>> members;
    std::vector<Value> items;

    static Value str(std::string s) { Value v; v.kind = Kind::Text; v.text = std::move(s); return v; }
    static Value word(std::string s) { Value v; v.kind = Kind::Word; v.text = std::move(s); return v; }
    static Value num(double d) { Value v; v.kind = Kind::Number; v.number = d; return v; }
    static Value integer_value(int64_t i) { Value v; v.kind = Kind::Integer; v.integer = i; return v; }
    static Value boolean(bool b) { Value v; v.kind = Kind::Bool; v.flag = b; return v; }
    static Value object() { return Value{}; }
    static Value array() { Value v; v.kind = Kind::Array; return v; }

    Value& add(const std::string& name, Value v) { members.emplace_back(name, std::move(v)); return members.back().second; }
    Value& add(const std::string& name, int64_t i) { return add(name, integer_value(i)); }
    Value& add(const std::string& name, const std::string& s) { return add(name, str(s)); }
    Value& push(Value v) { items.push_back(std::move(v)); return items.back(); }
};

// JSON of a value: written by nlohmann-json, indented by two, members in
// their order; always valid UTF-8, the texts passed through utf8_or_escaped.
void print_json(FILE* out, const Value& v);
// The JSON text of v, ending with a line feed.
std::string json_text(const Value& v);
void print_human(FILE* out, const Value& v);

// s with every byte that is not part of a valid UTF-8 sequence written as
// the four characters \xNN (upper-case hex), as the tool shows bytes that do
// not convert everywhere; in JSON that is "\\xNN". A name of a folder in
// Shift_JIS bytes (as unzip makes of a Japanese zip on Linux) reads so.
std::string utf8_or_escaped(const std::string& s);

// Bytes as lower-case hex digits.
std::string hex(const uint8_t* bytes, size_t n);

}  // namespace inspect
