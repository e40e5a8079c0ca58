#include "inspect/report.h"

#include <algorithm>
#include <cmath>


namespace inspect {

namespace {

void json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void json_value(std::string& out, const Value& v, int indent) {
    std::string pad(static_cast<size_t>(indent) * 2, ' '), inner(static_cast<size_t>(indent + 1) * 2, ' ');
    switch (v.kind) {
        case Value::Kind::Text:
        case Value::Kind::Word: json_string(out, v.text); break;
        case Value::Kind::Number:
            if (std::isfinite(v.number)) {
                char b[64];
                std::snprintf(b, sizeof b, "%.17g", v.number);
                out += b;
            } else {
                out += "null";
            }
            break;
        case Value::Kind::Integer: out += std::to_string(v.integer); break;
        case Value::Kind::Bool: out += v.flag ? "true" : "false"; break;
        case Value::Kind::Object:
            out += '{';
            for (size_t i = 0; i < v.members.size(); ++i) {
                out += (i ? ",\n" : "\n") + inner;
                json_string(out, v.members[i].first);
                out += ": ";
                json_value(out, v.members[i].second, indent + 1);
            }
            if (!v.members.empty()) out += "\n" + pad;
            out += '}';
            break;
        case Value::Kind::Array:
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                out += (i ? ",\n" : "\n") + inner;
                json_value(out, v.items[i], indent + 1);
            }
            if (!v.items.empty()) out += "\n" + pad;
            out += ']';
            break;
    }
}

bool scalar(const Value& v) { return v.kind != Value::Kind::Object && v.kind != Value::Kind::Array; }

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
            std::snprintf(b, sizeof b, "%.15g", v.number);
            return b;
        }
        case Value::Kind::Word: return v.text;
        case Value::Kind::Integer: return std::to_string(v.integer);
        case Value::Kind::Bool: return v.flag ? "yes" : "no";
        default: return "";
    }
}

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
    std::string out;
    json_value(out, v, 0);
    out += '\n';
    return out;
}

void print_json(FILE* out, const Value& v) { std::fputs(json_text(v).c_str(), out); }

void print_human(FILE* out, const Value& v) { human_value(out, v, 0); }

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
