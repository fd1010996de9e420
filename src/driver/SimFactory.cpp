/*
 * Turns a model code into a concrete simulator, and a simulator back into the description by which
 * the input rules judge time constants. GetNewSim assigns ModelFlags outright, so plasticity bits
 * have to be set after it and before ReadingOf, which copies them.
 */
#include "driver/SimFactory.h"

#include "driver/CommandLine.h"
#include "models/gnl/NetSimGnl.h"
#include "models/gp4/NetSim_gp4.h"
#include "models/lif/NetSimGnl2.h"

NetSim* GetNewSim(int model, float dt, bool literal) {
  NetSim* sim = nullptr;
  switch (model) {
    case ModelCode::LIF: {
      auto* lif = new NetSimGnl2();
      lif->Literal = literal;
      sim = lif;
      sim->ModelFlags = ModelFlag::LifModel;
      sim->Dt = dt;
      break;
    }
    case ModelCode::HH: {
      auto* gnl = new NetSimGnl();
      gnl->Literal = literal;
      sim = gnl;
      sim->ModelFlags = ModelFlag::HHModel;
      sim->Dt = dt;
      break;
    }
    // Same class as HH; only the flag differs, and ReadingOf maps both codes to one model.
    case ModelCode::GNL: {
      auto* gnl = new NetSimGnl();
      gnl->Literal = literal;
      sim = gnl;
      sim->ModelFlags = ModelFlag::LifModel;
      sim->Dt = dt;
      break;
    }
    default:
      // Any other code lands here, and neither dt nor literal is applied to the object.
      sim = new NetSim_gp4();
      break;
  }
  return sim;
}

ValueRules::Run ReadingOf(const NetSim& sim, int model, int solver) {
  ValueRules::Run run;
  run.Is = model == ModelCode::LIF                          ? ValueRules::Model::Lif
           : model == ModelCode::HH || model == ModelCode::GNL ? ValueRules::Model::Gnl
                                                               : ValueRules::Model::Gp4;
  run.STP = (sim.ModelFlags & ModelFlag::STP) != 0;
  run.LTP = (sim.ModelFlags & ModelFlag::LTP) != 0;
  run.Dt = sim.Dt;
  run.Solver = solver;
  return run;
}
