// Fixture of the layering check, never compiled: a host program that reaches
// past the host header into the engine's own headers and, though it only
// matches, into the layout of a loaded file.
#include <tirvo/tirvo_inspect.h>
#include "runtime/engine/tirvo_agent.h"
