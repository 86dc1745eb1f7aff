// The library's version (see tirvo/tirvo.h): compiled from the header's
// macros, so that a host can compare the header it was built with against
// the library it runs with.
#include <tirvo/tirvo.h>

extern "C" const char *tirvo_version(void) {
    return TIRVO_VERSION_STRING;
}

extern "C" int tirvo_version_number(void) {
    return TIRVO_VERSION_NUMBER;
}
