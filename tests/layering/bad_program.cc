// Fixture of the layering check, never compiled: a host program that reaches
// past the host header into the engine's own headers.
#include "runtime/engine/tirvo_agent.h"
