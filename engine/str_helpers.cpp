// Fixed-width text helpers. They work on NUL-terminated byte strings in place
// and count bytes; the cutting helpers keep Shift_JIS double-byte characters
// whole (lead bytes 0x81-0x9F and 0xE0-0xFC, the trail byte follows).
#include "engine/str_helpers.h"

#include <cstring>

namespace {

bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

void str_trim_right(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') --n;
    s[n] = '\0';
}

size_t str_copy_max(char* dst, const char* src, size_t n) {
    size_t i = 0;
    while (i < n && src[i] != '\0') {
        dst[i] = src[i];
        ++i;
    }
    dst[i] = '\0';
    return i;
}

int mb_char_class(const char* s, size_t p) {
    int cls = 0;
    for (size_t i = 0; i <= p; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) return -1;
        if (cls == 1)
            cls = 2;
        else
            cls = is_lead_byte(c) ? 1 : 0;
    }
    return cls;
}

void str_cut_bytes(char* s, size_t n) {
    if (std::strlen(s) <= n) return;
    if (n > 0 && mb_char_class(s, n) == 2)
        s[n - 1] = '\0';
    else
        s[n] = '\0';
}

void str_pad(char* s, size_t n) {
    str_cut_bytes(s, n);
    size_t len = std::strlen(s);
    std::memset(s + len, ' ', n - len);
    s[n] = '\0';
}

void str_prepend(char* s, const char* prefix) {
    size_t plen = std::strlen(prefix);
    std::memmove(s + plen, s, std::strlen(s) + 1);
    std::memcpy(s, prefix, plen);
}
