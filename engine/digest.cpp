#include "engine/digest.h"

#include <cstring>

#include "platform/byte_order.h"

namespace {

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The finaliser of MurmurHash3: every bit of the input moves every bit of the output.
uint64_t fmix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

}  // namespace

// Two lanes in the manner of MurmurHash3's 128-bit form, each word mixed into
// both with different multipliers and rotations, the lanes crossed after
// every word.
void Digester::mix(uint64_t word) {
    a_ ^= rotl(word * 0x87C37B91114253D5ull, 31) * 0x4CF5AD432745937Full;
    a_ = rotl(a_, 27) + b_;
    a_ = a_ * 5 + 0x52DCE729;
    b_ ^= rotl(word * 0x4CF5AD432745937Full, 33) * 0x87C37B91114253D5ull;
    b_ = rotl(b_, 31) + a_;
    b_ = b_ * 5 + 0x38495AB5;
    ++count_;
}

Digester& Digester::add(std::string_view bytes) {
    mix(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) mix(le::get64u(p + i));
    if (i < bytes.size()) {
        uint8_t last[8] = {};
        std::memcpy(last, p + i, bytes.size() - i);
        mix(le::get64u(last));
    }
    return *this;
}

Digester& Digester::add(uint64_t n) {
    mix(n);
    return *this;
}

Digest Digester::digest() const {
    uint64_t a = a_ ^ count_, b = b_ ^ (count_ * 0x9E3779B97F4A7C15ull);
    a += b;
    b += a;
    a = fmix(a);
    b = fmix(b);
    a += b;
    b += a;
    return Digest{a, b};
}

