/*
 * Turns a Value tree into JSON text or into indented lines for a person. For JSON, json_of copies
 * the tree into the library's own value, with names and texts passed through utf8_or_escaped, and
 * json_text dumps the copy. For people, human_value walks the tree itself, calling itself for
 * nested values and scalar_text for plain ones, with no check of the UTF-8. No state is kept
 * between calls.
 */
#include "inspect/report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>


namespace inspect {

namespace {

// v as the library's value, every text valid UTF-8 (utf8_or_escaped). A
// number that is whole is written as an integer, as it always was.
nlohmann::ordered_json json_of(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Text:
        case Value::Kind::Word: return utf8_or_escaped(v.text);
        case Value::Kind::Number:
            // JSON has no form for NaN or an infinity, so either becomes null.
            if (!std::isfinite(v.number)) return nullptr;
            // Below 2^53 a whole double converts to int64_t exactly, so 3.0 is written as 3. 2.5
            // and anything from the bound up stay doubles, which also keeps the cast in range.
            if (v.number == std::trunc(v.number) && std::fabs(v.number) < 9007199254740992.0)
                return static_cast<int64_t>(v.number);
            return v.number;
        case Value::Kind::Integer: return v.integer;
        case Value::Kind::Bool: return v.flag;
        case Value::Kind::Object: {
            nlohmann::ordered_json o = nlohmann::ordered_json::object();
            // Members are assigned by name: of two with the same name, the later value takes the
            // earlier one's place, whereas human_value prints both.
            for (const auto& [name, m] : v.members) o[utf8_or_escaped(name)] = json_of(m);
            return o;
        }
        case Value::Kind::Array: {
            nlohmann::ordered_json a = nlohmann::ordered_json::array();
            for (const Value& item : v.items) a.push_back(json_of(item));
            return a;
        }
    }
    return nullptr;
}

// The length of the UTF-8 sequence that starts at s[i], 0 when none does
// (a stray byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t utf8_sequence(const std::string& s, size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;   // the range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // E0 80 to E0 9F would be overlong forms of values under U+0800; ED A0 and up would be the
        // surrogates from U+D800.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // F0 below 90 would be overlong again, and F4 8F BF BF is U+10FFFF, the last code point.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of s is refused before its
    // second byte is read.
    if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

// Only the one byte at i is escaped before trying again, so a valid sequence right after a bad
// byte survives: E3 41 gives \xE3 and then A. A backslash already in s is copied as it is, so the
// result cannot always be turned back into the bytes.
std::string utf8_or_escaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (const size_t n = utf8_sequence(s, i); n > 0) {
            out.append(s, i, n);
            i += n;
        } else {
            char b[8];
            // The cast keeps the output to two digits, so the four characters and the NUL fit in
            // b; a sign-extended byte would print as eight digits.
            std::snprintf(b, sizeof b, "\\x%02X", static_cast<unsigned char>(s[i]));
            out += b;
            ++i;
        }
    }
    return out;
}

namespace {

bool scalar(const Value& v) { return v.kind != Value::Kind::Object && v.kind != Value::Kind::Array; }

// Quotes and backslashes inside a text are not escaped: the result is for reading, not parsing.
// Objects and arrays would give an empty string, so human_value asks scalar first.
std::string scalar_text(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Text: {
            // Quoted, with line breaks and tabs visible, so that each value keeps to one line.
            std::string s = "\"";
            for (char c : v.text) {
                if (c == '\r') s += "\\r";
                else if (c == '\n') s += "\\n";
                else if (c == '\t') s += "\\t";
                else s += c;
            }
            return s + "\"";
        }
        case Value::Kind::Number: {
            char b[64];
            // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1 and 2.0 as 2.
            std::snprintf(b, sizeof b, "%.15g", v.number);
            return b;
        }
        case Value::Kind::Word: return v.text;
        case Value::Kind::Integer: return std::to_string(v.integer);
        case Value::Kind::Bool: return v.flag ? "yes" : "no";
        default: return "";
    }
}

// indent counts levels of two spaces. An empty object prints nothing at all.
void human_value(FILE* out, const Value& v, int indent) {
    std::string pad(static_cast<size_t>(indent) * 2, ' ');
    if (v.kind == Value::Kind::Object) {
        for (const auto& [name, m] : v.members) {
            if (scalar(m)) {
                std::fprintf(out, "%s%s: %s\n", pad.c_str(), name.c_str(), scalar_text(m).c_str());
            } else {
                std::fprintf(out, "%s%s:%s\n", pad.c_str(), name.c_str(),
                             (m.kind == Value::Kind::Array && m.items.empty()) ? " (none)" : "");
                human_value(out, m, indent + 1);
            }
        }
    } else if (v.kind == Value::Kind::Array) {
        for (const auto& item : v.items) {
            // all_of holds for no members, so an empty object counts as flat and prints as a dash
            // with nothing after it.
            bool flat = item.kind == Value::Kind::Object &&
                        std::all_of(item.members.begin(), item.members.end(), [](const auto& m) { return scalar(m.second); });
            if (scalar(item)) {
                std::fprintf(out, "%s- %s\n", pad.c_str(), scalar_text(item).c_str());
            } else if (flat) {
                // An object of plain values keeps to one line.
                std::string line;
                for (const auto& [name, m] : item.members) line += (line.empty() ? "" : "  ") + name + "=" + scalar_text(m);
                std::fprintf(out, "%s- %s\n", pad.c_str(), line.c_str());
            } else {
                // The dash stands alone and the item's members follow one level deeper.
                std::fprintf(out, "%s-\n", pad.c_str());
                human_value(out, item, indent + 1);
            }
        }
    } else {
        std::fprintf(out, "%s%s\n", pad.c_str(), scalar_text(v).c_str());
    }
}

}  // namespace

std::string json_text(const Value& v) {
    // Every text is valid UTF-8 by now: the library would refuse any other.
    return json_of(v).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

// fputs would stop at a NUL, but the library writes control characters in strings as escapes, so
// the text has none.
void print_json(FILE* out, const Value& v) { std::fputs(json_text(v).c_str(), out); }

void print_human(FILE* out, const Value& v) { human_value(out, v, 0); }

// The high half of each byte comes first: 0xA5 gives "a5". With n 0 the bytes are not touched.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

}  // namespace inspect
