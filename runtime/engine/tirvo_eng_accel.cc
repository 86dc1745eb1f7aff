// Accelerated walk of the DFA main loop (see the header).
#include "runtime/engine/tirvo_eng_accel.h"

tirvo_eng_dfa_path tirvo_eng_dfa_path_setting = tirvo_eng_dfa_path_auto;

void tirvo_eng_dfa_set_path(tirvo_eng_dfa_path path) {
    tirvo_eng_dfa_path_setting = path;
}
