#!/usr/bin/env bash
# Installs what building, plotting and testing Kelvra need, from Debian's packages, when
# it is missing: the compiler and CMake; numpy and matplotlib for /usr/bin/python3 (the
# reader and the plot command); GoogleTest for the tests.
#   tools/install-deps.sh          everything
#   tools/install-deps.sh --run    only what the example run needs (no GoogleTest)
#   tools/install-deps.sh python   everything, and Brian2 (python3-brian), the independent
#                                  simulator the validation and benchmark scripts compare with
#   tools/install-deps.sh fuzz     everything, and clang with its libFuzzer and sanitizer
#                                  runtimes (clang, libclang-rt-14-dev), for tools/run-fuzz.sh
#   tools/install-deps.sh mpi      everything, and Open MPI (libopenmpi-dev, openmpi-bin), for
#                                  the build with -DKELVRA_MPI=ON and its mpirun
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -x /usr/bin/python3 ] || need+=(python3)
/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || need+=(python3-numpy)
/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || need+=(python3-matplotlib)
if [ "${1:-}" != "--run" ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
fi
if [ "${1:-}" = python ]; then
  /usr/bin/python3 -c 'import brian2' >/dev/null 2>&1 || need+=(python3-brian)
fi
if [ "${1:-}" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  # The runtimes are a package of their own: a trial link tells whether they are there.
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 ||
    need+=(libclang-rt-14-dev)
  rm -rf "$probe"
fi
if [ "${1:-}" = mpi ]; then
  command -v mpicxx >/dev/null 2>&1 || need+=(libopenmpi-dev)
  command -v mpirun >/dev/null 2>&1 || need+=(openmpi-bin)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${need[*]}; install them with:" >&2
    echo "  sudo apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
