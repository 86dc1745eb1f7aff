/* The layout of a loaded fingerprint file, for tools that inspect one
 * (tirvo_fpinfo, tests) rather than match with it.
 *
 * A host that only loads, binds and feeds never needs this header: it holds
 * a tirvo_fingerprint by pointer and asks tirvo/tirvo.h's accessors for its
 * name, id and situations. The records below are what the loader builds and
 * the engine reads; their layout may change between releases, which is why
 * they stand apart from the host interface.
 *
 * Plain C (and C++), like tirvo/tirvo.h, which it includes.
 */
#ifndef TIRVO_TIRVO_INSPECT_H
#define TIRVO_TIRVO_INSPECT_H

#include <tirvo/tirvo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of `tirvo_fp_state.flags`. */
enum tirvo_fp_state_flag {
    tirvo_fp_state_flag_cannot_match = 1,               /* no match can follow */
    tirvo_fp_state_flag_matching_next_state_exists = 2, /* low-level DFA only */
    tirvo_fp_state_flag_counting = 4                    /* count_offset holds a tirvo_fp_cs_state */
};

/* One variable of a file. */
typedef struct tirvo_fp_variable {
    char *name;        /* zero-terminated copy of the name */
    uint8_t is_shared; /* 1 for a shared variable */
    int32_t size;      /* bits: 1, 8, 16, 32 or 64 */
} tirvo_fp_variable;

/* One relocation entry of a program. */
typedef struct tirvo_fp_reloc {
    int32_t pos;         /* position of the operand in the code (the byte after its opcode) */
    int32_t type;        /* a tirvo_fp_reloc_type */
    int32_t variable_id; /* type 3: index into the file's variables; else 0 */
} tirvo_fp_reloc;

/* One byte-code program. */
typedef struct tirvo_fp_bycp {
    int32_t len;                 /* number of code bytes */
    uint8_t *code;               /* copy of the code; null when len is 0 */
    int32_t required_stack_size; /* stack bytes the program needs, 0 to 1020 */
    int32_t num_relocs;          /* number of relocation entries */
    tirvo_fp_reloc *relocs;      /* the entries in ascending `pos`; null when there are none */
    int32_t bound;               /* instance bound; -1 for a program that reads no stream data */
    tirvo_location location;     /* source range (lines and columns; offsets 0); zero when the
                                    file has none */
} tirvo_fp_bycp;

/* One DFA. The transition table and the state block lie inside the
 * fingerprint's `data`. */
typedef struct tirvo_fp_dfa {
    void *table;                 /* num_states x 256 targets, row by row: uint16_t entries when
                                    num_states <= 65536, else uint32_t */
    uint8_t *states;             /* num_states tirvo_fp_state records, then the overflow area */
    int32_t first_active_state;  /* the number of plain states; the states from here up have
                                    programs, are cannot-match or count states */
    int32_t initial_state;       /* the start state, below num_states */
    int32_t index;               /* the DFA's id */
    int32_t num_states;          /* number of states, 1 to TIRVO_FP_MAX_STATES */
    size_t data_size;            /* bytes of this DFA's part of `data` */
    int32_t bound;               /* instance bound of the regular-expression entry */
    tirvo_location location;     /* as for programs */
    struct tirvo_dfa_aids *aids; /* what the loader computed to walk the table faster (not in
                                    the file); null when none */
    int32_t num_counters;        /* counter slots of a DFA with counting sets, else 0 */
    uint32_t counters_offset;    /* offset from `states` of num_counters tirvo_fp_counter */
    uint32_t counting_memory;    /* bytes of counting memory a context of this DFA keeps */
} tirvo_fp_dfa;

/* A counter slot of a DFA with counting sets (12 bytes, overflow area). */
typedef struct tirvo_fp_counter {
    uint32_t limit;      /* the count: a value reaching it fires; 1 to 65535 */
    uint8_t kind;        /* a tirvo_counter_kind */
    uint8_t reserved[3]; /* 0 */
    uint32_t memory;     /* offset of its storage in a context's counting memory */
} tirvo_fp_counter;

/* The counting-set information of a counting state (overflow area; the
 * state record's count_offset points here and its flags hold
 * tirvo_fp_state_flag_counting). Lists of slot numbers are uint32_t. */
typedef struct tirvo_fp_cs_state {
    uint16_t num_live;       /* live slots */
    uint16_t num_classes;    /* classes, 1 to 256 */
    uint32_t live_offset;    /* offset from `states` of the live slot numbers, ascending */
    uint32_t classes_offset; /* offset of num_classes tirvo_fp_cs_class */
    uint8_t class_of[TIRVO_ALPHABET_SIZE]; /* the class of every symbol */
    uint8_t quiet[32];    /* bytes whose class counts every live slot and, when no slot fires,
                             stays here without entering one (computed by the loader) */
    uint8_t restart[32];  /* with one live slot of kind youngest: bytes that, when it does not
                             fire, stay here and start it again (computed by the loader) */
    uint8_t one_youngest; /* 1: the one live slot is of kind youngest (computed) */
    uint8_t reserved[3];  /* 0 */
} tirvo_fp_cs_state;

/* One class of a counting state (12 bytes). */
typedef struct tirvo_fp_cs_class {
    uint8_t advance;          /* 1: the symbols count (bytes, 256); 0: assertion symbols */
    uint8_t num_conds;        /* live slots that count the symbols */
    uint8_t num_bits;         /* condition bits: 2 per bitmap slot, 1 per other slot */
    uint8_t reserved;         /* 0 */
    uint32_t conds_offset;    /* offset of the condition slot numbers, ascending */
    uint32_t outcomes_offset; /* offset of 2^num_bits tirvo_fp_cs_outcome */
} tirvo_fp_cs_class;

/* One outcome of a class (12 bytes). */
typedef struct tirvo_fp_cs_outcome {
    uint32_t target;       /* the state reached */
    uint32_t num_enter;    /* slots that get a counter at 0 */
    uint32_t enter_offset; /* offset of their slot numbers, ascending */
} tirvo_fp_cs_outcome;

/* The 32-byte record of one state, at `states` + 32 x state id. */
typedef struct tirvo_fp_state {
    uint16_t num_ids;      /* program ids, or situation ids in a low-level DFA */
    uint8_t flags;         /* tirvo_fp_state_flag bits */
    uint8_t reserved;      /* 0 */
    uint32_t count_offset; /* offset from `states` of the tirvo_fp_count, 0 when none */
    uint32_t ids_offset;   /* offset from `states` of num_ids 32-bit ids */
    union {
        uint16_t special16[4]; /* targets of the symbols 256-259, 16-bit tables */
        uint32_t special32[4]; /* the same, 32-bit tables */
        uint8_t room[20];      /* the rest; holds the id table when it fits. Unused in a
                                  low-level DFA, which has no special targets */
    } u;
} tirvo_fp_state;

/* Count information of a count state, 48 bytes in the overflow area. */
typedef struct tirvo_fp_count {
    uint32_t count;      /* the count value */
    uint32_t reserved;   /* 0 */
    uint8_t charset[40]; /* the counted symbols: five 64-bit little-endian words, symbol c is
                            bit c % 64 of word c / 64 (bit c % 8 of byte c / 8) */
} tirvo_fp_count;

/* A loaded fingerprint file. Every table is zeroed before it is filled. */
struct tirvo_fingerprint {
    unsigned low_level_dfa : 1;   /* compiled for a low-level DFA */
    int32_t num_variables;        /* number of variables */
    tirvo_fp_variable *variables; /* indexed by variable id; null when none */
    int32_t num_byc_progs;        /* number of programs */
    tirvo_fp_bycp *bycps;         /* indexed by program id; null when none */
    int32_t num_situations;       /* number of situations */
    int32_t *situations;          /* situation ids sorted ascending (signed); null when none */
    int32_t num_dfas;             /* number of DFAs */
    tirvo_fp_dfa *dfas;           /* indexed by DFA id; null when none */
    char *file_name;              /* copy of the name the file was loaded under */
    uint64_t load_serial;         /* this load's number, from a process-wide counter from 0 */
    int32_t file_id;              /* the file id given at compile time */
    char *mmap_file;              /* name of the temporary file; null after the load */
    FILE *tmp_file;               /* the temporary file; null after the load */
    uint8_t *data;                /* tables, state records and overflow areas of all DFAs */
    size_t data_size;             /* bytes of `data` */
    int32_t num_start_dfas;       /* DFAs started at the stream start: DFA 0 and the last
                                     num_start_dfas - 1 (1: DFA 0 alone) */
};

/* 1 when the transition table and special targets of `dfa` have 32-bit
 * entries, else 0. */
static inline int tirvo_fp_dfa_wide(const tirvo_fp_dfa *dfa) {
    return dfa->num_states > TIRVO_FP_DFA_MAX_NARROW_STATES;
}

/* The state record of `state` (below num_states) of `dfa`. */
static inline const tirvo_fp_state *tirvo_fp_dfa_state(const tirvo_fp_dfa *dfa, int32_t state) {
    return (const tirvo_fp_state *)(dfa->states + (size_t)32 * (size_t)state);
}

/* The target of `state` on byte `byte` (0-255). */
static inline uint32_t tirvo_fp_dfa_target(const tirvo_fp_dfa *dfa, int32_t state, int byte) {
    size_t i = (size_t)state * 256 + (size_t)byte;
    return tirvo_fp_dfa_wide(dfa) ? ((const uint32_t *)dfa->table)[i]
                                  : ((const uint16_t *)dfa->table)[i];
}

/* The target of `state` on the special symbol `symbol` (256-259); not for a
 * low-level DFA, whose records hold no special targets. */
static inline uint32_t tirvo_fp_dfa_special_target(const tirvo_fp_dfa *dfa, int32_t state,
                                                   int symbol) {
    const tirvo_fp_state *s = tirvo_fp_dfa_state(dfa, state);
    return tirvo_fp_dfa_wide(dfa) ? s->u.special32[symbol - 256] : s->u.special16[symbol - 256];
}

/* The `num_ids` ids of `state`. */
static inline const uint32_t *tirvo_fp_dfa_state_ids(const tirvo_fp_dfa *dfa, int32_t state) {
    return (const uint32_t *)(dfa->states + tirvo_fp_dfa_state(dfa, state)->ids_offset);
}

/* The count information of `state`, or null when it has none (a counting
 * state has counting-set information instead). */
static inline const tirvo_fp_count *tirvo_fp_dfa_state_count(const tirvo_fp_dfa *dfa,
                                                             int32_t state) {
    const tirvo_fp_state *s = tirvo_fp_dfa_state(dfa, state);
    return s->count_offset && !(s->flags & tirvo_fp_state_flag_counting)
               ? (const tirvo_fp_count *)(dfa->states + s->count_offset)
               : (const tirvo_fp_count *)0;
}

/* The counting-set information of `state`, or null when it is no counting
 * state. */
static inline const tirvo_fp_cs_state *tirvo_fp_dfa_state_cs(const tirvo_fp_dfa *dfa,
                                                             int32_t state) {
    const tirvo_fp_state *s = tirvo_fp_dfa_state(dfa, state);
    return (s->flags & tirvo_fp_state_flag_counting)
               ? (const tirvo_fp_cs_state *)(dfa->states + s->count_offset)
               : (const tirvo_fp_cs_state *)0;
}

/* The object at `offset` from the start of `dfa`'s state block. */
static inline const void *tirvo_fp_dfa_at(const tirvo_fp_dfa *dfa, uint32_t offset) {
    return dfa->states + offset;
}

/* 1 when `symbol` (0-259) is in the counted set of `count`, else 0. */
static inline int tirvo_fp_count_contains(const tirvo_fp_count *count, int symbol) {
    return (count->charset[symbol >> 3] >> (symbol & 7)) & 1;
}

/* Writes the graph of `dfa`, one of the DFAs of `fingerprint`, to `stream`:
 * "digraph DFA {\n" and "  rankdir=LR;\n"; per state s the node
 * "  %d[shape=%s%s];" (box from the first active state up, else doublecircle
 * for the initial state and circle for the others; ", style=dotted" for a
 * cannot-match state), followed, when the state has ids, by a dot comment
 * that opens with "bycp_id_or_sid_cnt: %d id(s):" and lists " %d" per id,
 * and a line end; per count state
 * "  %d -> %d [ label = \"count %u:<set>\" ];\n"; per state and distinct
 * target, in the order of the first symbol that leads to it,
 * "  %u -> %u [ label = \"<set>\" ];\n"; and "}\n". The symbols are 0-259,
 * or 0-255 in a low-level DFA, whose records hold no special targets. */
void tirvo_fp_dfa_print_graph(FILE *stream, const tirvo_fingerprint *fingerprint,
                              const tirvo_fp_dfa *dfa);

#ifdef __cplusplus
}
#endif

#endif
