// The search for the next stop byte of a stop set: what the accelerated
// walk, the count loop and the quiet bytes of counting states skip with
// (runtime/engine/tirvo_eng_accel.h).
//
// Design. Every byte of a vector is classified by two table lookups, one by
// its low and one by its high nibble (a byte shuffle each), an AND and a
// test against zero; the lane mask of the result gives the first stop. The
// loader builds the two 16-byte tables once per stop set
// (tirvo_accel_set_make, runtime/loader/tirvo_load_aids.h): a set whose
// bytes fall into at most 8 buckets (groups of high nibbles sharing one set
// of low nibbles, or the reverse) needs exactly that; any other set is held
// as a 256-bit bitmap split by the byte's top bit, looked up by the low
// nibble in the table of its half, with the bit picked by the next three
// bits (three shuffles). Either way the cost per vector is the same for one
// stop byte or two hundred. A set of one byte is a plain compare.
//
// The old search compared each vector with every exit byte in turn (16
// compares and ORs for 16 exits); a 256-bit bitmap alone, one byte at a
// time, is the scalar path below. A search over two consecutive bytes (for
// stop bytes that are frequent alone) was left out: no case of
// bench/scan_bench stops often enough on single bytes for it to pay.
//
// Paths. One binary runs everywhere: the functions for wider vectors are
// compiled for their instruction sets (target attributes) and the widest
// one the processor has is chosen once, at the first search:
// - scalar: the bitmap, byte by byte; the reference and the path of
//   processors other than x86;
// - sse2 (the x86-64 baseline, 16 bytes): it has no byte shuffle, so it
//   compares each vector with the stop bytes one by one, as the old search
//   did (up to TIRVO_ACCEL_MAX_EXITS of them; larger sets, which the loader
//   never makes, take the scalar search);
// - avx2 (32 bytes) and avx512 (AVX-512BW, 64 bytes): the nibble tables.
// A setting (tirvo_eng_set_simd) forces one of them, so that the tests run
// every path over the same cases; forcing one the processor lacks falls
// back to the best it has and says so.
//
// No path reads outside [p, end): the avx512 path loads the last partial
// vector with a mask; the others load the last whole vector that ends at
// `end` when the stretch is long enough (its bytes before the current
// position are known not to stop) and otherwise go byte by byte.
//
// Measured (bench/scan_bench.md, "SIMD searches"): the `.*A.*B x10` case
// (10 exit bytes) from 2.3 to 8.7 GB/s on AVX-512; the cases that stop
// often gain 10 to 30 % or nothing.
#ifndef TIRVO_ENGINE_TIRVO_ENG_SEARCH_H
#define TIRVO_ENGINE_TIRVO_ENG_SEARCH_H

#include "runtime/loader/tirvo_load_aids.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The search paths, narrowest first.
enum tirvo_eng_simd : uint8_t {
    tirvo_eng_simd_auto = 0,   // the widest the processor has
    tirvo_eng_simd_scalar = 1, // a byte at a time over the bitmap
    tirvo_eng_simd_sse2 = 2,   // 16 bytes, a compare per stop byte
    tirvo_eng_simd_avx2 = 3,   // 32 bytes, nibble tables
    tirvo_eng_simd_avx512 = 4, // 64 bytes (AVX-512BW), nibble tables, masked tail
};

// The name of a path as the settings and the bench spell it ("auto",
// "scalar", "sse2", "avx2", "avx512").
const char *tirvo_eng_simd_name(tirvo_eng_simd simd);

// The widest path the processor runs.
tirvo_eng_simd tirvo_eng_simd_best();

// Forces `simd` for every search from now on (auto: the widest the
// processor has). When the processor lacks it, the best path it has is
// taken instead and a line says so on the warning stream. Returns the path
// now in force, never auto. Meant for tests and benchmarks; set it while no
// stream is being fed.
tirvo_eng_simd tirvo_eng_set_simd(tirvo_eng_simd simd);

// The path in force (the widest the processor has until one is forced).
tirvo_eng_simd tirvo_eng_simd_in_force();

// A search function: the first byte of [p, end) that is in `set`, or `end`.
using tirvo_eng_search_fn = const uint8_t *(*)(const tirvo_accel_set *set, const uint8_t *p,
                                               const uint8_t *end);

// The search of the path in force; until the first search or setting, a
// function that chooses the widest path and then searches.
extern std::atomic<tirvo_eng_search_fn> tirvo_eng_search_in_force;

// Stretches shorter than this are searched in line, a byte at a time (one
// stop byte: the C library's memchr): the states of dense inputs search a
// few bytes at a time, where the call and the tables of a vector search
// cost more than they save (about 4 % of `.*A.{50,100}B` with a start
// every 10 bytes).
constexpr ptrdiff_t TIRVO_SEARCH_SHORT = 16;

// Returns the first byte from `p` up to `end` that is in `set`, or `end`
// when there is none. Reads no byte outside [p, end).
inline const uint8_t *tirvo_eng_search(const tirvo_accel_set *set, const uint8_t *p,
                                       const uint8_t *end) {
    if (end - p < TIRVO_SEARCH_SHORT) {
        if (set->n == 1) {
            const void *hit = std::memchr(p, set->bytes[0], static_cast<size_t>(end - p));
            return hit ? static_cast<const uint8_t *>(hit) : end;
        }
        while (p != end && !((set->bits[*p >> 6] >> (*p & 63)) & 1))
            ++p;
        return p;
    }
    return tirvo_eng_search_in_force.load(std::memory_order_relaxed)(set, p, end);
}

// The search of one path, whatever is in force; null for a path the
// processor cannot run (and for auto). For the tests, which compare every
// path with the scalar one.
tirvo_eng_search_fn tirvo_eng_search_of(tirvo_eng_simd simd);

#endif
