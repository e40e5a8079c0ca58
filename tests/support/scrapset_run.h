// Running the scrapset executable from the tests, and a small JSON checker.
#pragma once

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace scrapset_test {

struct Result {
    int status = -1;
    std::string out;   // standard output
};

// Runs scrapset with the arguments, each as it is, in the time zone UTC
// unless env sets another; standard error is dropped unless asked for.
inline Result scrapset_with(const std::vector<std::string>& words, bool with_stderr = false,
                            const std::string& env = "TZ=UTC", const std::string& program = SCRAPSET_EXE) {
    const testsupport::ProgramResult r = testsupport::run_program(program, words, with_stderr, {env});
    return Result{r.status, r.out};
}

// The same with the arguments separated by spaces.
inline Result scrapset(const std::string& args, bool with_stderr = false, const std::string& env = "TZ=UTC") {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    return scrapset_with(words, with_stderr, env);
}

// A small JSON checker: true when text is one well-formed JSON value.
class Json {
public:
    explicit Json(const std::string& s) : s_(s) {}
    bool valid() {
        ws();
        if (!value()) return false;
        ws();
        return i_ == s_.size();
    }

private:
    void ws() { while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_; }
    bool lit(const char* w) {
        size_t n = std::strlen(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool string() {
        if (s_[i_] != '"') return false;
        for (++i_; i_ < s_.size(); ++i_) {
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') { ++i_; return true; }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size() || std::strchr("\"\\/bfnrtu", s_[i_]) == nullptr) return false;
            }
        }
        return false;
    }
    bool number() {
        size_t start = i_;
        while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
        return i_ > start;
    }
    bool value() {
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        if (c == '"') return string();
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++i_;
            ws();
            if (i_ < s_.size() && s_[i_] == close) { ++i_; return true; }
            while (true) {
                ws();
                if (c == '{') {
                    if (!string()) return false;
                    ws();
                    if (i_ >= s_.size() || s_[i_++] != ':') return false;
                    ws();
                }
                if (!value()) return false;
                ws();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') { ++i_; continue; }
                if (s_[i_] == close) { ++i_; return true; }
                return false;
            }
        }
        return lit("true") || lit("false") || lit("null") || number();
    }
    const std::string& s_;
    size_t i_ = 0;
};

// True when text holds part.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of a file as a string.
inline std::string file_text(const std::string& path) {
    auto bytes = testsupport::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace scrapset_test
