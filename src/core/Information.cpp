#include "core/Information.h"

#include <iostream>

void Information::Info() {
  std::string text;
  TexInfo(text);
  std::cout << text;
}
