#include "driver/Driver.h"

int main(int argc, char** argv) { return RunKelvra(argc, argv); }
