// Tests of agents, matchables and variable relocation.
#include "engine/tirvo_agent.h"

#include <gtest/gtest.h>
