// Fixture of the layering check, never compiled: a loader-floor file that
// reaches into the compile side.
#include "lang/tirvo_parse_tree.h"
