// Little-endian encoding of the integers and doubles stored in the files,
// independent of the host's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace le {

// Wider values are built from narrower ones: 64-bit calls join two 32-bit halves, low half first,
// and signed integers and doubles pass through the unsigned type of their width, so p needs 2, 4
// or 8 accessible bytes but no alignment.
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32u(const uint8_t* p) {
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 as an int would turn
    // negative.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t get32(const uint8_t* p) { return static_cast<int32_t>(get32u(p)); }
inline uint64_t get64u(const uint8_t* p) { return uint64_t(get32u(p)) | uint64_t(get32u(p + 4)) << 32; }
inline double get_double(const uint8_t* p) { return std::bit_cast<double>(get64u(p)); }

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put32(uint8_t* p, int32_t v) { put32(p, static_cast<uint32_t>(v)); }
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void put_double(uint8_t* p, double v) { put64(p, std::bit_cast<uint64_t>(v)); }

}  // namespace le
