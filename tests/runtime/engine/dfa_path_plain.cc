// Linked into a copy of the engine tests: every DFA walks the bare table,
// never the accelerated path, so that both paths meet the same cases.
#include "runtime/engine/tirvo_eng_accel.h"

namespace {

[[maybe_unused]] const bool forced = (tirvo_eng_dfa_set_path(tirvo_eng_dfa_path_plain), true);

} // namespace
