// Agents, matchables and variable relocation.
//
// A host groups its loaded fingerprint files into matchables (up to 32 files
// matched together on one stream) and binds all matchables into one agent.
// The agent does, once for all streams, what matching must not repeat per
// byte: it gives every variable of every file a bit position in a frame (one
// shared frame for the agent, one local frame per matcher), makes a private
// copy of every program with its variable operands filled in and its
// filtered situation literals blanked out, and digests the result with SHA-1
// so that two agents can be told apart.
//
// Design:
// - A variable set is an AVL tree ordered by size (largest first), then name,
//   then owner. Walking it in order is the frame layout: because sizes are
//   powers of two and come largest first, every variable of n bits lands on
//   a multiple of n without any padding.
// - The relocated code, the matchable array and the per-file tables live in
//   an arena (one block per allocation, all released in one sweep), so that
//   freeing an agent never walks the code.
// - Files from outside are checked before anything trusts them: the loader
//   refuses malformed programs, tirvo_matchable_add_file refuses files that
//   this engine cannot run (a low-level DFA, no DFA at all), and
//   tirvo_agent_new refuses agents whose indexes or frame positions would not
//   fit the engine's 8-bit matchable index or the 24-bit variable operands.
// - A failed tirvo_agent_new leaves every matchable it was given to the
//   caller, as it was before the call: the caller may bind them again or
//   release them with tirvo_matchable_free.
//
// Every record, name, frame, map and arena block comes from the allocation
// hooks (runtime/ground/tirvo_alloc.h). The host-facing functions are declared in
// tirvo/tirvo.h; this header adds the records and what the engine reads.
#ifndef TIRVO_ENGINE_TIRVO_AGENT_H
#define TIRVO_ENGINE_TIRVO_AGENT_H

#include "runtime/ground/avl.h"
#include "runtime/ground/dl_list.h"

#include <tirvo/tirvo_inspect.h>

#include <cstdint>

// Files of a matchable whose instances are counted (files 0 to 7).
constexpr int TIRVO_MATCHABLE_COUNTED_FILES = 8;
// Most matchables of one agent: a context holds the index in 8 bits.
constexpr int TIRVO_AGENT_MAX_MATCHABLES = 256;
// Largest bit position in a frame: variable operands are 3 bytes.
constexpr int32_t TIRVO_AGENT_MAX_FRAME_POS = 0xFFFFFF;

// One distinct variable of an agent, placed in a frame.
struct tirvo_reloc_var {
    qle_avl_node node; // membership in one variable set
    char *name;        // copy of the name (owned; from the reloc_var_name hooks)
    int32_t size;      // bits: 1, 8, 16, 32 or 64
    const void *owner; // null: shared; the loaded file: local; the matchable: "offset"
    int32_t frame_pos; // bit position in its frame
};

// A set of relocated variables; its tree order is also the frame layout.
struct tirvo_reloc_vars {
    qle_avl_tree tree;             // the variables: larger size first, then name, then owner
    int32_t count;                 // number of variables; filled when the reverse map is made
    tirvo_reloc_var **reverse_map; // variables sorted by frame_pos, made on first use, or null
};

// One file of a matchable.
struct tirvo_matchable_file {
    dl_list list;                  // membership in the matchable's `files`
    const tirvo_fingerprint *file; // the loaded file (the host's)
};

struct tirvo_agent;

// An ordered set of up to 32 files matched together on one stream.
struct tirvo_matchable {
    dl_list files;               // tirvo_matchable_file entries, in the order added
    int32_t num_files;           // number of entries in `files`
    tirvo_agent *agent;          // the agent, once bound; null before
    int32_t local_frame_size;    // bytes of each matcher's local frame
    int32_t index;               // position within the agent
    tirvo_reloc_vars local_vars; // local variables and "offset" (unless all_shared)
    uint8_t all_shared;          // 1: local variables and "offset" go to the shared frame
    int32_t offset_position;     // bit position of "offset", -1 when no file uses $offset
    int32_t num_start_dfas;      // automata its files start at the stream start, together
};

// One block of an arena; the data follows the header, aligned for any object.
struct tirvo_arena_block {
    dl_list list; // membership in the arena's `blocks`
};

// A simple arena: one block per allocation, all released at once.
struct tirvo_arena {
    int32_t valid;            // 1 while set up; anything else is a damaged arena
    dl_list blocks;           // tirvo_arena_block entries
    tirvo_obtain_fn obtain;   // allocates a block, or returns null
    tirvo_release_fn release; // releases a block
};

// What the agent keeps per file of a matchable.
struct tirvo_agent_file_part {
    const tirvo_fingerprint *file; // the loaded file
    int32_t num_progs;             // its number of programs
    uint8_t **code;                // per program: relocated code, len + 1 bytes ending with END
};

// What the agent keeps per matchable.
struct tirvo_agent_part {
    int32_t num_files;            // files of the matchable
    tirvo_agent_file_part *files; // per file, in list order
};

// The binding of all matchables: frames, relocated code and digest.
struct tirvo_agent {
    int32_t shared_frame_size;    // bytes of the shared frame
    tirvo_reloc_vars shared_vars; // shared variables (and those of all_shared matchables)
    uint8_t digest[20];           // SHA-1 over the load serials and the relocated code
    int32_t num_matchables;       // number of matchables
    tirvo_matchable **matchables; // by index (in the arena)
    tirvo_agent_part *parts;      // by matchable index (in the arena)
    tirvo_arena arena;            // matchable array, parts and relocated code
};

// The loaded file of file `file_ix` of matchable `matchable_ix`. Both
// indexes must be in range (asserted).
const tirvo_fingerprint *tirvo_agent_file(const tirvo_agent *agent, int matchable_ix, int file_ix);

// The number of files of matchable `matchable_ix` (asserted in range).
int tirvo_agent_num_files(const tirvo_agent *agent, int matchable_ix);

// The relocated code of program `prog_ix` of that file: len + 1 bytes, the
// last one END. All three indexes are asserted in range.
const uint8_t *tirvo_agent_code(const tirvo_agent *agent, int matchable_ix, int file_ix,
                                int prog_ix);

// The matchable at `matchable_ix` (asserted in range).
tirvo_matchable *tirvo_agent_matchable(const tirvo_agent *agent, int matchable_ix);

// The number of matchables of the agent.
int tirvo_agent_num_matchables(const tirvo_agent *agent);

// The set of shared variables, for the trace.
tirvo_reloc_vars *tirvo_agent_shared_vars(tirvo_agent *agent);

// The set of local variables of `m`, for the trace.
tirvo_reloc_vars *tirvo_matchable_local_vars(tirvo_matchable *m);

// Finds the variable at bit `frame_pos` of `set` (binary search in the
// reverse map, made on first use from the reloc-var's reverse_map hooks).
// Stores its name and size, or "internal error: variable name not found" and
// 0 when no variable starts there, and returns 0. Returns -1 (and stores
// nothing) when the reverse map cannot be made; the caller reports that.
int tirvo_reloc_vars_name_of(tirvo_reloc_vars *set, int32_t frame_pos, const char **name,
                             int32_t *size);

#endif
