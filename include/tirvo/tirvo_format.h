/* The fingerprint file format: the one schema that the writer, the loader,
 * the record encoding's type table and the engine share.
 *
 * A fingerprint file is a gzip stream of records in the self-describing
 * record encoding: a kind byte, a 32-bit length and fields. A field carries
 * only its id and length; the value type of every id is fixed here, in
 * TIRVO_FORMAT_FIELDS, from which the record encoding builds its type table.
 * Records come in this order: one header, one per variable, one per
 * situation, one per byte-code program, and per DFA one DFA record followed
 * by one record per state.
 *
 * Counting sets (version 2). A DFA record may end with its counter slots:
 * LN_TIRVO_DFA_NUM_COUNTERS, then per slot a nested LN_TIRVO_COUNTER with its
 * limit (1 to TIRVO_FP_MAX_COUNTER_LIMIT) and kind. A state of type
 * tirvo_state_type_counting holds, after the fields of a plain state, its
 * live slots (LN_TIRVO_STATE_NUM_LIVE, then LN_TIRVO_STATE_LIVE per slot,
 * ascending) and its classes (LN_TIRVO_STATE_NUM_CLASSES, then per class a
 * nested LN_TIRVO_CS_CLASS: its symbols as LN_TIRVO_STATE_NUM_COUNT_RANGES and
 * LN_TIRVO_COUNT_RANGE runs, LN_TIRVO_CS_CLASS_ADVANCE, its conditions
 * (LN_TIRVO_CS_CLASS_NUM_CONDS, then LN_TIRVO_CS_CLASS_COND per live slot
 * whose set holds the symbols, ascending), and 2^b nested LN_TIRVO_CS_OUTCOME
 * for b condition bits (two for a bitmap slot, one for another), each with
 * its target, LN_TIRVO_CS_OUTCOME_NUM_ENTER and LN_TIRVO_CS_OUTCOME_ENTER per
 * slot that gets a counter at 0). Every symbol belongs to exactly one class.
 * Outcome i takes, per condition in order, the bit "the slot fires" (a value
 * reaches the limit) and for a bitmap slot next the bit "another value
 * remains", lowest bit first. The next-state vector of such a state holds
 * the outcome in which no slot fires.
 *
 * This header is plain C (and C++): a C host can include it.
 */
#ifndef TIRVO_TIRVO_FORMAT_H
#define TIRVO_TIRVO_FORMAT_H

#include <stdint.h>

/* The version of the format, stored in the header record. A file whose DFAs
 * need no counting sets is of version 1; a file with counting sets (counter
 * slots in a DFA record, states of type tirvo_state_type_counting) is of
 * version 2, which a loader that knows only version 1 refuses. A file with
 * several start DFAs is of version 3 (with or without counting sets): its
 * header ends with LN_TIRVO_NUM_START_DFAS = k >= 2, and DFA 0 and the last
 * k - 1 DFAs all start at the stream start. A loader that knows only
 * versions 1 and 2 refuses it (it would run DFA 0 alone and lose the
 * situations of the others). */
#define TIRVO_FORMAT_VERSION 1
#define TIRVO_FORMAT_VERSION_COUNTING_SETS 2
#define TIRVO_FORMAT_VERSION_START_DFAS 3

/* The input alphabet: the 256 byte values and four special symbols
 * (256-259) that a host feeds between blocks. */
#define TIRVO_NUM_BYTES 256
#define TIRVO_ALPHABET_SIZE 260

/* Record kinds (the kind byte of a record). */
enum tirvo_record_kind {
    tirvo_record_kind_header = 1,    /* version, alphabet, counts, file id */
    tirvo_record_kind_variable = 2,  /* one variable */
    tirvo_record_kind_situation = 3, /* one situation id */
    tirvo_record_kind_bycp = 4,      /* one byte-code program with its relocations */
    tirvo_record_kind_dfa = 5,       /* one DFA; its states follow */
    tirvo_record_kind_state = 6      /* one state of the DFA before it */
};

/* State types (field LN_TIRVO_STATE_TYPE of a state record). */
enum tirvo_state_type {
    tirvo_state_type_low_level = 1, /* a state of a low-level DFA: situation ids */
    tirvo_state_type_plain = 2,     /* a state with transitions and programs */
    tirvo_state_type_count = 3,     /* a count state with its count ranges */
    tirvo_state_type_counting = 4   /* a state with live counting sets and its classes
                                       (version 2) */
};

/* How a counter slot keeps its counting set (field LN_TIRVO_COUNTER_KIND):
 * which values it keeps when a counter starts while others run. */
enum tirvo_counter_kind {
    tirvo_counter_kind_youngest = 0, /* one value; a new start replaces it */
    tirvo_counter_kind_oldest = 1,   /* one value; a new start while it runs is dropped */
    tirvo_counter_kind_bitmap = 2    /* every value: one bit per value 0 to limit - 1 */
};

/* Relocation types of a program's relocation entry (field
 * LN_TIRVO_BYC_RELOC_TYPE), which name what the operand after an opcode
 * holds. */
enum tirvo_fp_reloc_type {
    tirvo_fp_reloc_type_sid_literal = 1,    /* the 4-byte situation id of SID_LIT */
    tirvo_fp_reloc_type_regex_entry_id = 2, /* the 3-byte DFA index of SUBDFA or RMDFA */
    tirvo_fp_reloc_type_variable = 3        /* the 3-byte operand of a variable instruction */
};

/* Limits that a file must respect; they keep every offset of the loaded
 * tables within 32 bits and every table small whatever the counts of a file
 * claim. */
#define TIRVO_FP_DFA_MAX_NARROW_STATES 65536 /* states of a DFA with 16-bit table entries */
#define TIRVO_FP_MAX_DFAS 65536              /* DFAs: contexts index them in 16 bits */
#define TIRVO_FP_MAX_BYC_PROGS 65536         /* programs: contexts index them in 16 bits */
#define TIRVO_FP_MAX_VARIABLES 65536         /* variables of one file */
#define TIRVO_FP_MAX_RECORD_BODY 65536       /* bytes of one record after its kind and length */
#define TIRVO_FP_MAX_SITUATIONS 1048576      /* situations of one file */
#define TIRVO_FP_MAX_STATES 16777216         /* states of one DFA */
#define TIRVO_FP_MAX_STACK_SIZE 1020         /* bytes of a program's stack: 255 cells */
#define TIRVO_FP_MAX_COUNTERS 256            /* counter slots of one DFA */
#define TIRVO_FP_MAX_COUNTER_LIMIT 65535     /* the count of a counter slot */
#define TIRVO_FP_MAX_CS_BITS 10              /* condition bits of a class: 1024 outcomes */
#define TIRVO_FP_MAX_CS_CLASSES 256          /* classes of a counting state */
#define TIRVO_FP_MAX_COUNTING_MEMORY 65536   /* bytes of counting memory of one DFA context */
#define TIRVO_FP_MAX_START_DFAS 16           /* DFAs a file starts at the stream start: half of
                                                the 32 automata a stream runs at once */

/* A range of the fingerprint text (field LN_TIRVO_LOCATION holds the first
 * four members; a loaded file has zero offsets). */
typedef struct tirvo_location {
    int32_t first_line;   /* line of the first byte (from 1) */
    int32_t first_column; /* column of the first byte */
    int32_t last_line;    /* line of the last byte */
    int32_t last_column;  /* column of the last byte */
    int32_t first_offset; /* offset of the first byte */
    int32_t last_offset;  /* offset of the last byte */
} tirvo_location;

/* Every field id of the file with its value type in the record encoding
 * (int32, bool or bytes; a nested field is of type bytes), as
 * X(name, id, type). 13023 is reserved and never written. */
#define TIRVO_FORMAT_FIELDS(X)                                                                     \
    X(LN_TIRVO_VERSION, 13000, int32)                                                              \
    X(LN_TIRVO_ALPHABET_SIZE, 13001, int32)                                                        \
    X(LN_TIRVO_SOURCE_NAME, 13002, bytes)                                                          \
    X(LN_TIRVO_NUM_DFAS, 13003, int32)                                                             \
    X(LN_TIRVO_NUM_VARIABLES, 13004, int32)                                                        \
    X(LN_TIRVO_NUM_BYC_PROGS, 13005, int32)                                                        \
    X(LN_TIRVO_VARIABLE_NAME, 13006, bytes)                                                        \
    X(LN_TIRVO_VARIABLE_ID, 13007, int32)                                                          \
    X(LN_TIRVO_VARIABLE_IS_SHARED, 13008, bool)                                                    \
    X(LN_TIRVO_VARIABLE_SIZE, 13009, int32)                                                        \
    X(LN_TIRVO_BYC_ID, 13010, int32)                                                               \
    X(LN_TIRVO_BYC, 13011, bytes)                                                                  \
    X(LN_TIRVO_BYC_RELOC, 13012, bytes)                                                            \
    X(LN_TIRVO_BYC_RELOC_POS, 13013, int32)                                                        \
    X(LN_TIRVO_BYC_RELOC_TYPE, 13014, int32)                                                       \
    X(LN_TIRVO_LOCATION, 13015, bytes)                                                             \
    X(LN_TIRVO_LOCATION_FIRST_LINE, 13016, int32)                                                  \
    X(LN_TIRVO_LOCATION_FIRST_COLUMN, 13017, int32)                                                \
    X(LN_TIRVO_LOCATION_LAST_LINE, 13018, int32)                                                   \
    X(LN_TIRVO_LOCATION_LAST_COLUMN, 13019, int32)                                                 \
    X(LN_TIRVO_DFA_ID, 13020, int32)                                                               \
    X(LN_TIRVO_DFA_NUM_STATES, 13021, int32)                                                       \
    X(LN_TIRVO_BOUND, 13022, int32)                                                                \
    X(LN_TIRVO_RESERVED, 13023, bytes)                                                             \
    X(LN_TIRVO_STATE_ID, 13024, int32)                                                             \
    X(LN_TIRVO_DFA_NUM_PLAIN_STATES, 13025, int32)                                                 \
    X(LN_TIRVO_COUNT_RANGE_START, 13026, int32)                                                    \
    X(LN_TIRVO_COUNT_RANGE_LEN, 13027, int32)                                                      \
    X(LN_TIRVO_STATE_COUNT, 13028, int32)                                                          \
    X(LN_TIRVO_COUNT_RANGE, 13029, bytes)                                                          \
    X(LN_TIRVO_BYC_NUM_RELOCS, 13030, int32)                                                       \
    X(LN_TIRVO_STATE_MATCHING_NEXT_STATE_EXISTS, 13031, bool)                                      \
    X(LN_TIRVO_STATE_NUM_BYC_IDS, 13032, int32)                                                    \
    X(LN_TIRVO_STATE_CANNOT_MATCH, 13033, bool)                                                    \
    X(LN_TIRVO_STATE_NUM_COUNT_RANGES, 13034, int32)                                               \
    X(LN_TIRVO_DFA_INITIAL_STATE, 13035, int32)                                                    \
    X(LN_TIRVO_BYC_REQUIRED_STACK_SIZE, 13036, int32)                                              \
    X(LN_TIRVO_FILE_ID, 13037, int32)                                                              \
    X(LN_TIRVO_STATE_NEXT_STATES, 13038, bytes)                                                    \
    X(LN_TIRVO_NUM_SITUATIONS, 13039, int32)                                                       \
    X(LN_TIRVO_SITUATION_SID, 13040, int32)                                                        \
    X(LN_TIRVO_LOW_LEVEL_DFA, 13041, bool)                                                         \
    X(LN_TIRVO_STATE_NUM_SIDS, 13042, int32)                                                       \
    X(LN_TIRVO_STATE_SID, 13043, int32)                                                            \
    X(LN_TIRVO_STATE_TYPE, 13044, int32)                                                           \
    X(LN_TIRVO_DFA_NUM_COUNTERS, 13045, int32)                                                     \
    X(LN_TIRVO_COUNTER, 13046, bytes)                                                              \
    X(LN_TIRVO_COUNTER_LIMIT, 13047, int32)                                                        \
    X(LN_TIRVO_COUNTER_KIND, 13048, int32)                                                         \
    X(LN_TIRVO_STATE_NUM_LIVE, 13049, int32)                                                       \
    X(LN_TIRVO_STATE_LIVE, 13050, int32)                                                           \
    X(LN_TIRVO_STATE_NUM_CLASSES, 13051, int32)                                                    \
    X(LN_TIRVO_CS_CLASS, 13052, bytes)                                                             \
    X(LN_TIRVO_CS_CLASS_ADVANCE, 13053, bool)                                                      \
    X(LN_TIRVO_CS_CLASS_NUM_CONDS, 13054, int32)                                                   \
    X(LN_TIRVO_CS_CLASS_COND, 13055, int32)                                                        \
    X(LN_TIRVO_CS_OUTCOME, 13056, bytes)                                                           \
    X(LN_TIRVO_CS_OUTCOME_TARGET, 13057, int32)                                                    \
    X(LN_TIRVO_CS_OUTCOME_NUM_ENTER, 13058, int32)                                                 \
    X(LN_TIRVO_CS_OUTCOME_ENTER, 13059, int32)                                                     \
    X(LN_TIRVO_NUM_START_DFAS, 13060, int32)

/* The field ids as constants. */
#define TIRVO_FORMAT_FIELD_ID(name, id, type) name = id,
enum tirvo_field_id { TIRVO_FORMAT_FIELDS(TIRVO_FORMAT_FIELD_ID) };
#undef TIRVO_FORMAT_FIELD_ID

#endif
