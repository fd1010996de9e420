// libFuzzer's entry point for one target; the build names the body in KELVRA_FUZZ_BODY.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return KELVRA_FUZZ_BODY(data, size); }
