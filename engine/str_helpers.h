// Helpers for fixed-width text fields. All work in place on NUL-terminated
// single-byte or Shift_JIS strings and count bytes; the cutting helpers never
// split a double-byte character (lead bytes 0x81-0x9F and 0xE0-0xFC).
#pragma once

#include <cstddef>

// Removes trailing blanks (0x20 only).
void str_trim_right(char* s);
// Copies src up to its NUL but at most n bytes and terminates dst (n + 1 bytes
// of room). Returns the bytes copied. May split a double-byte character.
size_t str_copy_max(char* dst, const char* src, size_t n);
// Class of byte p of s: 0 single-byte, 1 lead byte, 2 trail byte of a
// double-byte character; -1 when s ends at or before p.
int mb_char_class(const char* s, size_t p);
// Ends s after n bytes when it is longer, or after n - 1 when byte n is a trail byte.
void str_cut_bytes(char* s, size_t n);
// str_cut_bytes(s, n), then blanks up to exactly n bytes and a NUL at byte n.
void str_pad(char* s, size_t n);
// Moves s right by the length of prefix and copies prefix in front (s needs the room).
void str_prepend(char* s, const char* prefix);
