// What a loaded fingerprint file holds in memory, as one computation that
// the loader and the compile side share.
//
// The loader's memory limit (tirvo_load_limits.max_memory_bytes) bounds the
// tables, records and programs a load builds: the fingerprint record and its
// tables of variables, programs, situations and DFAs, the variable names and
// program code, the relocation entries, per DFA state a transition-table row
// (512 bytes, or 1024 in a DFA too large for 16-bit entries) and a 32-byte
// state record, the ids that do not fit into their state record and the
// count information of count states. The loader counts these as it reads the
// records (tirvo_load_extent) and asks tirvo_load_memory_bytes, before it
// allocates or writes anything more, whether the load stays inside the
// limit. The writer counts the same quantities as it writes the records, so
// that the compiler can warn about a file that a host's loader would refuse;
// with one function doing the sum, the two cannot come to different figures.
//
// A design that let the compiler load the file it wrote to learn the figure
// was rejected: it doubles the work of a large compile, and a file refused on
// another limit first would give no figure at all.
#ifndef TIRVO_STORE_TIRVO_LOAD_EXTENT_H
#define TIRVO_STORE_TIRVO_LOAD_EXTENT_H

#include <cstdint>

// The counts a load's memory follows. Every field starts at 0.
struct tirvo_load_extent {
    uint64_t variables;      // entries of the variable table (the header's count)
    uint64_t programs;       // entries of the program table
    uint64_t situations;     // entries of the situation table
    uint64_t dfas;           // entries of the DFA table
    uint64_t name_bytes;     // bytes of the variable names, each with its terminating zero
    uint64_t code_bytes;     // bytes of byte code over all programs
    uint64_t relocs;         // relocation entries over all programs
    uint64_t narrow_states;  // states of DFAs with 16-bit table entries
    uint64_t wide_states;    // states of DFAs with 32-bit table entries
    uint64_t overflow_ids;   // ids of states whose ids do not fit into their state record
    uint64_t counts;         // states that keep count information
    uint64_t counting_bytes; // bytes of counter slots and counting-set information
};

// Adds the `num_states` states (1 to TIRVO_FP_MAX_STATES) of one DFA to `e`,
// as narrow or wide states by the DFA's table width. Returns true for a DFA
// with 32-bit table entries.
bool tirvo_load_extent_add_dfa(tirvo_load_extent *e, int32_t num_states);

// The bytes of a state record in front of the room for ids: 12 in a
// low-level DFA (which has no special-symbol targets), else 20 with 16-bit
// or 28 with 32-bit special-symbol targets.
uint32_t tirvo_load_state_record_used(bool low_level, bool wide);

// True when `num_ids` ids of a state are kept inside its 32-byte record,
// false when they go to the DFA's overflow area (and count in
// `overflow_ids`).
bool tirvo_load_ids_in_record(bool low_level, bool wide, uint32_t num_ids);

// The bytes a load of a file with the counts `e` holds; the fingerprint
// record itself is counted even when `e` is all zero. Cannot overflow for
// counts inside the file format's limits.
uint64_t tirvo_load_memory_bytes(const tirvo_load_extent *e);

#endif
