#include "models/lif/NeuronGnl2.h"

// A neuron adds nothing of its own to a report; the simulator describes it.
void NeuronGnl2::TexInfo(std::string&) {}
