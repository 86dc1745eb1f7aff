// Resume points: where a context goes on when it is run next.
//
// A context's `resume` (8 bits) chooses the handler of the engine entries
// (tirvo_eng.h) and, inside the handler, the step to continue with. Every
// point of every kind of context is numbered here, once; the numbers are
// the file-independent state of a paused stream and never change. Modules
// that need to know what a pending point means ask the predicates below
// instead of comparing numbers.
//
//   0        unknown state: the context ends with "Unknown state"
//   1        byte code: fetch the instruction at pc
//   2-7      DFA walk over a 16-bit table: examine, main loop, count loop,
//            and the three program starts after a yield
//   8-13     the same six steps over a 32-bit table
//   14-24    byte code: inside a stream-reading instruction
//   25, 26   record-marking normalizer: header, fragment body
//   27-66    byte code: an ordered instruction after a yield (the tracing
//            variants of SID, SID_LIT and the copies have their own points)
//   67, 68   reserved for switching debug output through a context; unused,
//            since debug is switched by a settings call between feedings
//   69-255   unknown state
#ifndef TIRVO_ENGINE_TIRVO_ENG_RESUME_H
#define TIRVO_ENGINE_TIRVO_ENG_RESUME_H

#include <cstdint>

enum tirvo_eng_resume : uint8_t {
    tirvo_eng_resume_unknown = 0,   // no handler: the context ends
    tirvo_eng_resume_byc_fetch = 1, // byte code: fetch the instruction at pc (a start)

    tirvo_eng_resume_dfa16_examine = 2,     // examine the state, then the main loop (a start)
    tirvo_eng_resume_dfa16_main = 3,        // main loop
    tirvo_eng_resume_dfa16_count = 4,       // count loop
    tirvo_eng_resume_dfa16_yield_entry = 5, // start the state's programs after a yield
    tirvo_eng_resume_dfa16_yield_main = 6,  // the same for a state reached in the main loop
    tirvo_eng_resume_dfa16_yield_count = 7, // the same inside the count loop
    tirvo_eng_resume_dfa32_examine = 8,     // the six steps again for 32-bit tables
    tirvo_eng_resume_dfa32_main = 9,
    tirvo_eng_resume_dfa32_count = 10,
    tirvo_eng_resume_dfa32_yield_entry = 11,
    tirvo_eng_resume_dfa32_yield_main = 12,
    tirvo_eng_resume_dfa32_yield_count = 13,

    tirvo_eng_resume_byc_skip_stream = 14, // inside SKIP_STREAM
    tirvo_eng_resume_byc_crc = 15,         // inside CRC, after its first pass
    tirvo_eng_resume_byc_parse_dec = 16,   // inside PARSE_DEC (or PARSE_INT in base 10)
    tirvo_eng_resume_byc_parse_hex = 17,   // inside PARSE_HEX (or PARSE_INT in base 16)
    tirvo_eng_resume_byc_parse_oct = 18,   // inside PARSE_OCT (or PARSE_INT in base 8)
    tirvo_eng_resume_byc_parse_store = 19, // the store of parse_length after a text parse
    tirvo_eng_resume_byc_parse_int0 = 20,  // PARSE_INT after a leading "0"
    tirvo_eng_resume_byc_parse64_be = 21,
    tirvo_eng_resume_byc_parse64_le = 22,
    tirvo_eng_resume_byc_parse32_be = 23,
    tirvo_eng_resume_byc_parse32_le = 24,

    tirvo_eng_resume_record_marking_header = 25, // normalizer: read a header (a start)
    tirvo_eng_resume_record_marking_body = 26,   // normalizer: feed a fragment body

    tirvo_eng_resume_byc_sid = 27,            // SID after a yield
    tirvo_eng_resume_byc_sid_lit = 28,        // SID_LIT after a yield
    tirvo_eng_resume_byc_sid_traced = 29,     // SID after a yield, tracing
    tirvo_eng_resume_byc_sid_lit_traced = 30, // SID_LIT after a yield, tracing
    tirvo_eng_resume_byc_copy = 31,           // COPY32_TO1 ... COPY64_TO64: 31 to 35
    tirvo_eng_resume_byc_copy_traced = 36,    // their tracing variants: 36 to 40
    tirvo_eng_resume_byc_push = 41,           // PUSH1_TO32 ... PUSH64_TO64: 41 to 45
    tirvo_eng_resume_byc_skip_varbit = 46,    // SKIP_VARBIT_Z, SKIP_VARBIT_NZ: 46, 47
    tirvo_eng_resume_byc_lcopy = 48,          // LCOPY32_TO1 ... LCOPY64_TO64: 48 to 52
    tirvo_eng_resume_byc_lcopy_traced = 53,   // their tracing variants: 53 to 57
    tirvo_eng_resume_byc_lpush = 58,          // LPUSH1_TO32 ... LPUSH64_TO64: 58 to 62
    tirvo_eng_resume_byc_skip_lvarbit = 63,   // SKIP_LVARBIT_Z, SKIP_LVARBIT_NZ: 63, 64
    tirvo_eng_resume_byc_end_parent = 65,     // END_PARENT after a yield
    tirvo_eng_resume_byc_end_fp_ctx = 66,     // END_FP_CTX after a yield
};

// The distance from a DFA step over a 16-bit table to the same step over a
// 32-bit table.
constexpr uint8_t TIRVO_ENG_RESUME_DFA32_SHIFT =
    tirvo_eng_resume_dfa32_examine - tirvo_eng_resume_dfa16_examine;

// True for the points of a DFA walk (either width).
constexpr bool tirvo_eng_resume_is_dfa(uint8_t r) {
    return r >= tirvo_eng_resume_dfa16_examine && r <= tirvo_eng_resume_dfa32_yield_count;
}

// True for a DFA walk that yielded before starting a state's programs.
constexpr bool tirvo_eng_resume_is_dfa_yield(uint8_t r) {
    return (r >= tirvo_eng_resume_dfa16_yield_entry && r <= tirvo_eng_resume_dfa16_yield_count) ||
           (r >= tirvo_eng_resume_dfa32_yield_entry && r <= tirvo_eng_resume_dfa32_yield_count);
}

// True for the points of the byte-code interpreter.
constexpr bool tirvo_eng_resume_is_byc(uint8_t r) {
    return r == tirvo_eng_resume_byc_fetch ||
           (r >= tirvo_eng_resume_byc_skip_stream && r <= tirvo_eng_resume_byc_parse32_le) ||
           (r >= tirvo_eng_resume_byc_sid && r <= tirvo_eng_resume_byc_end_fp_ctx);
}

// True for a byte-code context that yielded before an ordered instruction.
constexpr bool tirvo_eng_resume_is_byc_yield(uint8_t r) {
    return r >= tirvo_eng_resume_byc_sid && r <= tirvo_eng_resume_byc_end_fp_ctx;
}

// True for a byte-code context waiting inside a text parse (PARSE_DEC,
// PARSE_HEX, PARSE_OCT, PARSE_INT), which may end without reading another
// byte.
constexpr bool tirvo_eng_resume_is_byc_text_parse(uint8_t r) {
    return r == tirvo_eng_resume_byc_parse_dec || r == tirvo_eng_resume_byc_parse_hex ||
           r == tirvo_eng_resume_byc_parse_oct || r == tirvo_eng_resume_byc_parse_int0;
}

// True for the points of a record-marking normalizer.
constexpr bool tirvo_eng_resume_is_record_marking(uint8_t r) {
    return r == tirvo_eng_resume_record_marking_header || r == tirvo_eng_resume_record_marking_body;
}

#endif
