/* Graph dump of a loaded DFA in the dot language.
 *
 * The loader writes the graph of every DFA to the engine's debug stream
 * after a load while debug is on; a host or a test may write it anywhere.
 * The dump reads only the loaded tables: the states with their shapes and
 * ids, the count information of count states, and per state one edge per
 * distinct target, labelled with the set of symbols that lead there in the
 * bracket notation of the compiler's listings (runs of three or more as
 * first-last, the negated form of the byte complement when that is shorter,
 * backslashes doubled and double quotes escaped for the label).
 *
 * Its function, tirvo_fp_dfa_print_graph, is declared in tirvo/tirvo.h.
 */
#ifndef TIRVO_STORE_TIRVO_LOAD_DUMP_H
#define TIRVO_STORE_TIRVO_LOAD_DUMP_H

#include <tirvo/tirvo_inspect.h>

#endif
