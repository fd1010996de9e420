/*
 * Runs the driver between Init and Finalize and returns its status.
 */
#include "core/Distributed.h"
#include "driver/Driver.h"

int main(int argc, char** argv) {
  Distributed::Init(&argc, &argv);
  const int status = RunKelvra(argc, argv);
  Distributed::Finalize();
  return status;
}
