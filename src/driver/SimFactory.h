#pragma once
#include <string>

#include "core/NetSim.h"
#include "input/ValueRules.h"

// Creates the simulator of a model code; the caller owns it. literal picks the classical
// LIF model's literal stepper.
NetSim* GetNewSim(int model, float dt, bool literal = false);


// How a run of this simulator reads the input's time constants: its model, its plasticity
// switches (already in ModelFlags), its step and its solver.
ValueRules::Run ReadingOf(const NetSim& sim, int model, int solver);
