// The DFA that vornac's automaton builder makes and its writer stores: one
// table of states (the main DFA from state 0 and the sub-DFAs of count
// expressions after it), the top-level branches with their situation,
// information record and variable masks, and the list of count-expression
// instructions. Plain records; the builder fills them, the writer and the
// tests only read them, and tests build small ones by hand.
//
// Symbols are those of the first-generation alphabet (vornac_tree.h): the
// bytes 0-255, 256 and the end of data 257.
#ifndef VORNAC_VORNAC_DFA_H
#define VORNAC_VORNAC_DFA_H

#include <array>
#include <cstdint>
#include <vector>

// Number of successors of a state (one per symbol).
constexpr int VORNAC_DFA_SYMBOLS = 258;
// Most states a stored DFA may have (ids fit in 16 bits).
constexpr uint32_t VORNAC_DFA_MAX_STATES = 65535;
// Bytes of the symbol set of a count-expression instruction (258 bits).
constexpr int VORNAC_CEXP_SET_BYTES = 33;
// Marks of a control instruction and its two kinds.
constexpr uint16_t VORNAC_CEXP_CONTROL = 0xffff;
constexpr uint16_t VORNAC_CEXP_END_OF_BRANCH = 0;
constexpr uint16_t VORNAC_CEXP_SUB_DFA = 1;
// A stored maximum − 1 that means "no maximum".
constexpr uint16_t VORNAC_CEXP_UNBOUNDED = 0xffff;
// A maximum of simultaneous instances from this value on is continuous.
constexpr uint32_t VORNAC_CONTINUOUS = 32;
// The count-expression index of a branch without count expressions.
constexpr uint32_t VORNAC_NO_CEXP = 0xffffffff;

// One count-expression instruction (37 bytes in the file).
struct vornac_cexp_insn {
    uint16_t min;         // least count, or VORNAC_CEXP_CONTROL
    uint16_t max_minus_1; // most count − 1 (0xffff: none), or the control kind
    std::array<uint8_t, VORNAC_CEXP_SET_BYTES> set; // bit s (byte s / 8, lsb first) for symbol s;
                                                    // control: branch number in bytes 0-1
                                                    // (end of branch) or initial state in 2-3
                                                    // (sub-DFA), big-endian
};

// The information record of a branch (six 32-bit words).
struct vornac_branch_info {
    uint32_t cexp_index;     // index of its first count-expression instruction, or VORNAC_NO_CEXP
    uint32_t max_instances;  // maximum of simultaneous instances (VORNAC_CONTINUOUS on: continuous)
    uint32_t offset_min;     // stream offsets its variable expression allows, least
    uint32_t offset_max;     // ... and most (below offset_min: none)
    uint32_t pre_offset_min; // stream offsets its precondition allows, least
    uint32_t pre_offset_max; // ... and most
};

// A top-level branch.
struct vornac_dfa_branch {
    uint32_t sid;                                   // situation identifier (0: none)
    vornac_branch_info info;                        // its information record
    std::array<std::vector<uint32_t>, 4> masks;     // its variable masks (mask_words words each)
    std::array<std::vector<uint32_t>, 4> pre_masks; // its precondition's masks (same width)
};

// One state; its id is its index in vornac_dfa::states.
struct vornac_dfa_state {
    std::array<uint16_t, VORNAC_DFA_SYMBOLS> next; // successor per symbol
    std::vector<uint16_t> branches;                // branches whose match ends on reaching it
    bool cannot_match;                             // no branch can match from here on
};

struct vornac_dfa {
    uint32_t id;                             // the DFA id (first header field)
    std::vector<vornac_dfa_branch> branches; // the top-level branches in order
    std::vector<vornac_dfa_state> states;    // state 0 is the initial state of the main DFA
    std::vector<vornac_cexp_insn> cexps;     // count-expression instructions in list order
    uint32_t mask_words;                     // words n of every mask array
    bool has_varexp;                         // some branch has a variable expression (BVAR chunks)
    bool has_offset;                         // some branch's own offset interval is narrowed
    bool has_precondition;                   // some count expression has a variable expression
    uint32_t header_flags;                   // bits 0 and 1 of the header (0 from the builder)
};

#endif
