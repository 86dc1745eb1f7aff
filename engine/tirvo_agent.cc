#include "engine/tirvo_agent.h"
