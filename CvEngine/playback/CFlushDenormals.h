// Sets the floating-point unit of the calling thread to flush denormal results and inputs to
// zero while it lives, and restores the previous mode after. The render path holds one for
// every pull: decaying filter states and effect tails otherwise drift into denormal numbers,
// which are slow and leave "silence" that is not zero.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

class CFlushDenormals {
public:
    CFlushDenormals()
    {
#if defined(__x86_64__) || defined(__i386__)
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
        uint64_t fpcr = 0;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        m_saved = fpcr;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | kFlushToZero));
#endif
    }
    ~CFlushDenormals()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(static_cast<unsigned int>(m_saved));
#elif defined(__aarch64__)
        const uint64_t fpcr = m_saved;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    CFlushDenormals(const CFlushDenormals&) = delete;
    CFlushDenormals& operator=(const CFlushDenormals&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned int kFlushToZero = 0x8000;     // MXCSR FTZ
    static constexpr unsigned int kDenormalsAreZero = 0x0040; // MXCSR DAZ
#elif defined(__aarch64__)
    static constexpr uint64_t kFlushToZero = uint64_t(1) << 24; // FPCR FZ
#endif
    uint64_t m_saved = 0;
};
