#!/usr/bin/env bash
# Validates Kelvra against closed-form theory and against Brian2 and rewrites docs/validation.md
# with its figures in docs/validation/. About 15 to 20 minutes on 8 or more cores.
#   bash bench/validation/run.sh
#   VALIDATION_JOBS=2 bash bench/validation/run.sh   fewer Brian2 processes at a time (default 4)
#   bash bench/validation/run.sh gnl    check 5 (the general model) alone, a few minutes; rewrites
#                                       only its section and summary row of the page
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/install-deps.sh
# Brian2, NumPy and Matplotlib come from Debian's packages and install for /usr/bin/python3 only;
# another python3 may come first on PATH, so this script names the interpreter.
py=/usr/bin/python3
if ! "$py" -c 'import brian2, numpy, scipy, matplotlib' >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: python3-brian python3-numpy python3-scipy python3-matplotlib; install them with:" \
         "sudo apt-get install python3-brian python3-numpy python3-scipy python3-matplotlib" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-brian python3-numpy python3-scipy python3-matplotlib
fi
cmake -S . -B build-validation -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-validation --target kelvra -j 8
case "${1:-}" in
  '') PYTHONWARNINGS=ignore "$py" bench/validation/validate.py build-validation/src/kelvra ;;
  gnl) PYTHONWARNINGS=ignore "$py" bench/validation/validate.py --only gnl build-validation/src/kelvra ;;
  *) echo "usage: bash bench/validation/run.sh [gnl]" >&2; exit 2 ;;
esac
