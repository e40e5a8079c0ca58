// A 128-bit digest that stands for bytes which are not kept: the proof's
// records, the check's index keys, a merge's notes.
#pragma once

#include <cstdint>
#include <string_view>

// A 128-bit digest of a sequence of byte strings and numbers, each added
// with its length, so that ("ab", "c") and ("a", "bc") differ. It stands in
// for bytes that are not kept: two digests are taken to be equal only when
// what they were made of is, the chance of two different inputs giving one
// digest (2^-128 for each pair) being far below that of a fault of the
// machine. It is no defence against inputs made to collide; the sets are
// not an adversary's.
struct Digest {
    uint64_t hi = 0, lo = 0;
    bool operator==(const Digest&) const = default;
    auto operator<=>(const Digest&) const = default;
};

class Digester {
public:
    Digester& add(std::string_view bytes);
    Digester& add(uint64_t n);
    Digest digest() const;

private:
    void mix(uint64_t word);
    uint64_t a_ = 0x243F6A8885A308D3ull, b_ = 0x13198A2E03707344ull;
    uint64_t count_ = 0;
};
