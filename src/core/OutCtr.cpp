/*
 * Resets an output control's settings to defaults and describes its target as text.
 */
#include "core/OutCtr.h"

#include <sstream>

// RateSlots also stays, because it gives the layout of the kept RateBuf.
void OutCtr::init() {
  Flags = 0;
  TypeName = "Non";
  TypeCode = 0;
  FileName = "Non";
  RateWindow = 50;
  PrintStep = 100;
  EventTime = 0.0f;
}

void OutCtr::TexInfo(std::string& text) {
  std::ostringstream out;
  out << "Output File Name:" << FileName << ", Type:" << TypeName << "\n" << "Population:";
  for (size_t i = 0; i < Populations.size(); ++i) {
    out << Populations[i] << ", ";
    if (i % 10 == 0) out << "\n";
  }
  out << "\n";
  text = out.str();
}
