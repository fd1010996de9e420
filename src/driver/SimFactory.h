#pragma once
#include <string>

#include "core/NetSim.h"

// Creates the simulator of a model code; the caller owns it. literal picks the classical
// LIF model's literal stepper.
NetSim* GetNewSim(int model, float dt, bool literal = false);

