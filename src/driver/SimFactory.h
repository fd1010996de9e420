#pragma once
#include <string>

#include "core/NetSim.h"

// Creates the simulator of a model code; the caller owns it.
NetSim* GetNewSim(int model, float dt);

// Name of a model whose simulator is not part of this build, or null when it is built.
const char* UnbuiltModelName(const NetSim& sim);
