// The writer of the old DFA file format and the -D listing of the
// count-expression instructions.
//
// The file is an uncompressed stream that opens with "ZkvM", the format
// version (32-bit 2) and a 16-bit 259, then tagged chunks (a 4-byte tag and
// a 32-bit length of the data after it): "HEAD", "SIDS", "CEXP" (with count
// expressions), "BVAR" per branch (with variable expressions), "BINF" per
// branch (with count expressions or offset conditions), "bPRE" per branch
// (with preconditions), then per state "STAT" with its 258 successors,
// "NO_M" (no data) for a cannot-match state and "BRCH" with the branches
// whose match ends there; two 32-bit zeros end it. Every value is
// big-endian and goes out in a write of its own, each checked.
//
// A failed store must not leave a file that a reader could take for whole:
// the writer writes a temporary file beside the target (the target's name
// with a unique suffix) and renames it over the target only once the file
// is complete and closed; on any failure the temporary file is removed and
// the target is left as it was. Writing therefore needs a folder where a
// file can be created, and the target is replaced, not written in place
// (special files such as /dev/stdout cannot be targets).
#ifndef VORNAC_VORNAC_STORE_H
#define VORNAC_VORNAC_STORE_H

#include "vornac/vornac_dfa.h"

#include <cstdio>

// Prints "<what>: <path>: <the system's text for errno>" to the standard
// error stream: a failed system call on a named file, in the form perror
// gives with the file's name added.
void vornac_file_error(const char *what, const char *path);

// Stores `dfa` at `path`. Returns 0 on success, 1 on failure: a DFA of more
// than VORNAC_DFA_MAX_STATES states (nothing is opened then), or a failed
// create, write, close or rename, which prints the target's name and the
// system's reason on the standard error stream (vornac_file_error: "open:
// <path>: ...", "write: ...", "close: ...", "rename: ...").
int vornac_store_dfa(const char *path, const vornac_dfa &dfa);

// Prints the count-expression instructions of `dfa` on `out`:
// "Total number of Count_Exp instructions: %d\n" and one line per
// instruction; nothing when there are none.
void vornac_list_cexps(FILE *out, const vornac_dfa &dfa);

#endif
