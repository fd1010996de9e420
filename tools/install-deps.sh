#!/usr/bin/env bash
# Installs the build and test tools from Debian's packages when they are missing.
#   tools/install-deps.sh python   also Debian's Python packages for /usr/bin/python3 that
#                                  the validation and benchmark scripts use: numpy,
#                                  matplotlib (figures) and Brian2 (an independent
#                                  simulator to compare the general model with)
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ "${1:-}" = python ]; then
  /usr/bin/python3 -c "import numpy" 2>/dev/null || need+=(python3-numpy)
  /usr/bin/python3 -c "import matplotlib" 2>/dev/null || need+=(python3-matplotlib)
  /usr/bin/python3 -c "import brian2" 2>/dev/null || need+=(python3-brian)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${need[*]}; install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
