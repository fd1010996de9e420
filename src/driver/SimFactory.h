#pragma once
#include <string>

#include "core/NetSim.h"

// Creates the simulator of a model code; the caller owns it.
NetSim* GetNewSim(int model, float dt);

