/* Fingerprint file loader: turns a fingerprint file into the tables that the
 * matching engine runs.
 *
 * A fingerprint file is a gzip (or zlib) stream of records: a header, one
 * record per variable, per situation and per byte-code program, and for
 * every DFA a DFA record followed by one record per state. The loader reads
 * the stream once: it decompresses into a 64-KB window, finds each record it
 * needs by its kind (skipping others), and looks its fields up in the order
 * the writer stores them. It builds
 * - a table of variables, indexed by variable id;
 * - a table of byte-code programs with their relocation entries, indexed by
 *   program id;
 * - a table of situation ids, sorted ascending;
 * - per DFA a transition table of 256 entries per state (16 bits wide when
 *   the DFA has at most 65536 states, else 32 bits), followed by one 32-byte
 *   state record per state and an overflow area for id tables and count
 *   information that do not fit into a record.
 * The transition tables dominate the size; they go to a temporary file while
 * the states are read and come back as one block, `data`, that holds the
 * tables and state records of all DFAs one after the other.
 *
 * Files are untrusted. Every count, id, length, offset, state number and
 * program is checked before it is used: a malformed, truncated or hostile
 * file gives an error code (mostly 6, decoding error), never a crash, an
 * access outside a buffer or an allocation sized by an unchecked count, and
 * a loaded file can never drive the engine into an assertion. What a load
 * may spend is bounded by the host's limits (tirvo_load_limits): the bytes
 * the stream inflates to, the states over all DFAs, and the memory of the
 * tables, which are charged before they are read, written or allocated. Programs are
 * checked with the instruction set's validators, every variable operand
 * must carry a relocation to a variable of a fitting size, and every state
 * target must lie inside its DFA.
 *
 * Every block comes from the allocation hooks (runtime/ground/tirvo_alloc.h).
 * Messages go to the engine's error stream, the debug dump and the graph dump
 * to its debug stream while debug is on (runtime/ground/tirvo_eng_settings.h). A
 * loaded fingerprint is read-only; it belongs to the host and must outlive
 * the agents built on it. Loads may run in several threads at once; each
 * takes its own `load_serial`.
 *
 * Numbers inside `data` (table entries, state records, ids, count
 * information) are in the byte order of the machine, which for every
 * supported platform is little-endian.
 *
 * The loader's interface is declared in the host header, tirvo/tirvo.h.
 */
#ifndef TIRVO_STORE_TIRVO_LOAD_H
#define TIRVO_STORE_TIRVO_LOAD_H

#include <tirvo/tirvo_inspect.h>

#ifdef __cplusplus
static_assert(sizeof(tirvo_fp_state) == 32, "a state record has 32 bytes");
static_assert(sizeof(tirvo_fp_count) == 48, "count information has 48 bytes");
#endif

#endif
