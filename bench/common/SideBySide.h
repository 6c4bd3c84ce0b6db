#pragma once
// Two sides of a benchmark measured in one run, alternating, so that the
// machine's changing load falls on both alike: warm (each side called
// back to back on the same buffers, the median of batches) and cold (the
// caches flushed by writing a buffer larger than the last-level cache
// before each single call, the median of calls). And the name of the
// memcpy the C library picked for this processor.

#include <gnu/libc-version.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace benchkit {

struct SideFigures {
    double warmNs = 0;
    double coldNs = 0;
};

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes 64 MiB, more than any last-level cache here, so that what a call
// then reads and writes comes from memory.
inline void FlushCaches() {
    static std::vector<std::uint8_t> sweep(64u << 20);
    static std::uint8_t value = 0;
    std::memset(sweep.data(), ++value, sweep.size());
    asm volatile("" : : "r"(sweep.data()) : "memory");
}

template <class F>
double BatchNs(F& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        f();
        asm volatile("" : : : "memory");
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(spent).count() / calls;
}

// `batches` warm batches of `calls` calls of each side, alternating, then
// `coldCalls` cold single calls of each, alternating.
template <class A, class B>
void Alternate(A&& a, B&& b, SideFigures& fa, SideFigures& fb, int batches = 31,
               int calls = 500, int coldCalls = 31) {
    BatchNs(a, calls);  // warm-up
    BatchNs(b, calls);
    std::vector<double> wa, wb, ca, cb;
    for (int i = 0; i < batches; ++i) {
        wa.push_back(BatchNs(a, calls));
        wb.push_back(BatchNs(b, calls));
    }
    for (int i = 0; i < coldCalls; ++i) {
        FlushCaches();
        ca.push_back(BatchNs(a, 1));
        FlushCaches();
        cb.push_back(BatchNs(b, 1));
    }
    fa = SideFigures{Median(wa), Median(ca)};
    fb = SideFigures{Median(wb), Median(cb)};
}

inline bool CpuHas(const char* feature) {
#if defined(__x86_64__)
    if (std::strcmp(feature, "avx512f") == 0) {
        return __builtin_cpu_supports("avx512f");
    }
    if (std::strcmp(feature, "avx2") == 0) {
        return __builtin_cpu_supports("avx2");
    }
#else
    (void)feature;
#endif
    return false;
}

// The memcpy compared with: the C library's, which picks its variant for the
// processor when the program loads (vector width, and "rep movsb" above a
// size threshold where the processor marks it fast: ERMS/FSRM).
inline std::string MemcpyStrategy() {
#if defined(__x86_64__)
    std::string vector = CpuHas("avx512f") ? "AVX-512/EVEX" : CpuHas("avx2") ? "AVX2" : "SSE2";
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool erms = false;
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
    erms = (b & (1u << 9)) != 0;
    return std::string("glibc ") + gnu_get_libc_version() + " memcpy, " + vector +
           " unaligned variant" + (erms ? ", rep movsb for large sizes (ERMS)" : "");
#else
    // Elsewhere (arm64) the C library picks among its variants as well; which
    // one is not asked here.
    return std::string("glibc ") + gnu_get_libc_version() + " memcpy";
#endif
}

}  // namespace benchkit
