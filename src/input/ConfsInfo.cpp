// "ConfsInfo.log": the configuration model as the passes understood it.
#include <fstream>
#include <iostream>

#include "input/Parser.h"

namespace {

// ExternalReceptorName gives null for an unknown code or a receptor without external input. Such a
// code prints as an empty name, because a null char pointer must not be streamed.
const char* ReceptorLineName(uint8_t code) {
  const char* name = Parser::ExternalReceptorName(code);
  return name ? name : "";
}

const char* TargetLineName(uint8_t code) { return code == ReceptorCode::GAP ? "GAP" : ReceptorLineName(code); }

double D(float v) { return static_cast<double>(v); }

}  // namespace

void Parser::ConfsInfo(const std::string& fileName) {
  std::cout << "write configuration information to ConfsInfo.log, please wait!" << std::endl;
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (out.is_open()) {
    ConfsInfoText(out);
    out.close();
  }
  // Called after close, because buffered text may fail only when it is flushed; a file that did
  // not open comes here too.
  WarnIfUnwritten(out, fileName);
}

// Reads ConfSta and NeuPars side by side by index, so CStaStream must have given them the same
// length.
void Parser::ConfsInfoText(std::ostream& out) {
  out << "configuration information:" << std::string(40, '-') << "\n";
  for (size_t i = 0; i < ConfSta.size(); ++i) {
    const NetConfSta& pop = ConfSta[i];
    const NeuPar_stp& par = NeuPars[i];
    out << "population:" << i << "\n";
    // N prints as unsigned, so a value of -1 would show as 4294967295.
    out << "NeuPopuName:" << pop.Name << ", N=" << static_cast<uint32_t>(pop.N) << " Taum=" << D(par.Taum)
        << " Vth=" << D(par.Vth) << " El=" << D(par.El) << " g=" << D(par.g) << " Cm=" << D(par.Cm)
        << " Vreset=" << D(par.Vreset) << "\n";
    out << "Vrsting_ca=" << D(par.Vrsting_ca) << " Alpha_ca=" << D(par.Alpha_ca) << " Tau_ca=" << D(par.Tau_ca)
        << " Eff_ca=" << D(par.Eff_ca) << " STDeP=" << D(par.STDeP) << " STDeTau=" << D(par.STDeTau) << "\n";
    out << " pv=" << D(par.pv) << " tD=" << D(par.tD) << " aF=" << D(par.aF) << " tF=" << D(par.tF)
        << " aCap=" << D(par.aCap) << " tCap=" << D(par.tCap) << " aCar=" << D(par.aCar) << " tCar=" << D(par.tCar)
        << "\n";
    for (const RepConf& rep : pop.Reps) {
      out << "NeuRepName:" << ReceptorLineName(rep.Code) << ", Tau=" << D(rep.Tau);
      // TauXT is printed for NMDA alone; other receptors leave the column out.
      if (rep.Code == ReceptorCode::NMDA) out << ", TauXT=" << D(rep.TauXT);
      out << " Vrv=" << D(rep.RevPot) << " FExt=" << D(rep.FreqExt) << " MnExtEff=" << D(rep.MeanExtEff)
          << " MnExtCon=" << D(rep.MeanExtCon) << "\n";
    }
    out << "\n";
    for (const TarConf& tar : par.Tars) {
      // An index outside ConfSta gives an empty name instead of a read past its end.
      const std::string targetName =
          tar.Target >= 0 && static_cast<size_t>(tar.Target) < ConfSta.size() ? ConfSta[static_cast<size_t>(tar.Target)].Name : "";
      out << "TarPopuName:" << targetName << " TarReceptor:" << TargetLineName(tar.Receptor)
          << ", Connectivity=" << D(tar.Connectivity) << " MeanEff=" << D(tar.MeanEff) << " weight=" << D(tar.weight)
          << "\n";
    }
    // Flushing after each population hands its finished section to the file before the next one
    // starts.
    out << std::string(66, '-') << "\n" << std::flush;
  }
}
