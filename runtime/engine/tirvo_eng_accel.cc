// Accelerated walk of the DFA main loop (see the header).
#include "runtime/engine/tirvo_eng_accel.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

tirvo_eng_dfa_path tirvo_eng_dfa_path_setting = tirvo_eng_dfa_path_auto;

void tirvo_eng_dfa_set_path(tirvo_eng_dfa_path path) {
    tirvo_eng_dfa_path_setting = path;
}

const uint8_t *tirvo_eng_accel_skip(const tirvo_accel_set *set, const uint8_t *p,
                                    const uint8_t *end) {
    if (set->n == 1) {
        // One exit: the C library's search is as fast as it gets.
        const void *hit = std::memchr(p, set->bytes[0], static_cast<size_t>(end - p));
        return hit ? static_cast<const uint8_t *>(hit) : end;
    }
#ifdef __SSE2__
    __m128i exits[TIRVO_ACCEL_MAX_EXITS];
    const int n = set->n;
    for (int i = 0; i < n; ++i)
        exits[i] = _mm_set1_epi8(static_cast<char>(set->bytes[i]));
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < n; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, exits[i]));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    return p;
#else
    bool exit[256] = {};
    for (int i = 0; i < set->n; ++i)
        exit[set->bytes[i]] = true;
    while (p != end && !exit[*p])
        ++p;
    return p;
#endif
}
