/*
 * Checks bytes in one pass: eight-byte words with no high bit are skipped at once, and each
 * multibyte sequence is judged by its lead byte, which fixes its length and the narrower range
 * allowed for its second byte.
 */
#include "utils/utf8.h"

#include <cstdint>
#include <cstring>

qsizetype invalidUtf8At(const char* data, qsizetype size) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        // runs of ASCII, eight bytes at a time
        while (i + 8 <= size) {
            std::uint64_t w;
            // memcpy reads the word with no alignment requirement.
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;      // overlong
            else if (c == 0xED) hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;      // overlong
            else if (c == 0xF4) hi = 0x8F; // above U+10FFFF
        } else {
            // Lead bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte forms) and 0xF5 to
            // 0xFF fail here.
            return i;
        }
        // A sequence cut off by the end reports its lead byte.
        if (i + len > size) return i;
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (int k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
        i += len;
    }
    return -1;
}

QString decodeUtf8Strict(const QByteArray& bytes) {
    const qsizetype bad = invalidUtf8At(bytes.constData(), bytes.size());
    // The message counts bytes from 1, so a bad first byte is byte 1.
    if (bad >= 0)
        throw Utf8Error("invalid UTF-8 at byte " + std::to_string(bad + 1));
    // the length is passed: the QByteArray overload would stop at a NUL
    return QString::fromUtf8(bytes.constData(), int(bytes.size()));
}
