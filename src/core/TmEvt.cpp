/*
 * Formats one timed event as a single newline-terminated line of text that replaces the caller's
 * string.
 */
#include "core/TmEvt.h"

#include <sstream>

void TmEvt::TexInfo(std::string& text) {
  std::ostringstream out;
  out << "Event Time=" << static_cast<double>(Time);
  // Any other code, such as the default 0, leaves the type out.
  if (Type == EventType::ChangeExtFreq)
    out << ", type:ChangeExtFreq";
  else if (Type == EventType::CurrentInjec)
    out << ", type:CurrentInjec";
  // Without the cast, the uint8_t Receptor would print as a character.
  out << ", Target population:" << Target << ", Receptor:" << static_cast<unsigned>(Receptor)
      << ", Variable1=" << static_cast<double>(Variable1) << ", Variable2=" << static_cast<double>(Variable2)
      << "\n";
  text = out.str();
}
