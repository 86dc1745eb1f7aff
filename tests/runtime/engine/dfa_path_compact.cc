// Linked into a copy of the engine tests: every DFA that has a compact table
// walks it, however small, so that the compact walk meets the same cases as
// the others.
#include "runtime/engine/tirvo_eng_accel.h"

namespace {

[[maybe_unused]] const bool forced = (tirvo_eng_dfa_set_path(tirvo_eng_dfa_path_compact), true);

} // namespace
