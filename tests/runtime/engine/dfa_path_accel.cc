// Linked into a copy of the engine tests: every DFA that has exit sets takes
// the accelerated walk, wherever its walk starts, so that the accelerated
// walk meets the same cases as the others.
#include "runtime/engine/tirvo_eng_accel.h"

namespace {

[[maybe_unused]] const bool forced = (tirvo_eng_dfa_set_path(tirvo_eng_dfa_path_accel), true);

} // namespace
