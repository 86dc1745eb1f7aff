// Fixture of the layering check, never compiled: a ground-floor file that
// reaches up to the loader.
#include "runtime/loader/tirvo_load.h"
