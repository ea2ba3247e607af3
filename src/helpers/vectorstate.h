// Other code in the process (Qt's AVX drawing paths among it) can leave the
// upper halves of the x86 vector registers dirty. Until they are cleared,
// every plain SSE instruction pays for merging them: the colour-image loop ran
// three to four times slower after a drawImage call. The hot loops clear them
// on entry; elsewhere this does nothing.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
inline void clearUpperVectorState() {
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx) asm volatile("vzeroupper" ::: "memory");
}
#else
inline void clearUpperVectorState() {}
#endif
