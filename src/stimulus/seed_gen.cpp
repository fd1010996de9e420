#include "stimulus/seed_gen.h"

std::random_device& seed_gen() {
  // Opened on first use, so no other static object can reach it before it exists.
  static std::random_device device("default");
  return device;
}
