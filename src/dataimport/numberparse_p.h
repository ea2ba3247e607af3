// The exact fast path of number conversion shared by the text readers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace importnumbers {

inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short decimals, exactly: a mantissa of at most 2^53 times or
// over a power of ten of at most 22 are both exact doubles, and one
// multiplication or division of exact operands rounds correctly. Returns
// where the number ends, or null for anything else (more than 19 digits,
// larger exponents, inf and nan, text that is not a number), which is left
// to the full parser.
inline const char* fastDecimal(const char* p, const char* e, double& out) {
    bool neg = false;
    if (p < e && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
    }
    std::uint64_t m = 0;
    const char* const digits = p;
    while (p < e && isDigit(*p))
        m = m * 10 + std::uint64_t(*p++ - '0');
    std::ptrdiff_t nd = p - digits;
    int exp10 = 0;
    if (p < e && *p == '.') {
        const char* const frac = ++p;
        while (p < e && isDigit(*p))
            m = m * 10 + std::uint64_t(*p++ - '0');
        exp10 = -int(p - frac);
        nd += p - frac;
    }
    if (nd == 0 || nd > 19) return nullptr;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        if (p == e || !isDigit(*p)) return nullptr;
        int ev = 0;
        for (; p < e && isDigit(*p); ++p)
            if (ev < 100000) ev = ev * 10 + (*p - '0');
        exp10 += eneg ? -ev : ev;
    }
    if (m == 0) {
        out = neg ? -0.0 : 0.0;
        return p;
    }
    if (m > (std::uint64_t(1) << 53) || exp10 < -22 || exp10 > 22) return nullptr;
    double v = double(m);
    v = exp10 < 0 ? v / kPow10[-exp10] : v * kPow10[exp10];
    out = neg ? -v : v;
    return p;
}

} // namespace importnumbers
