#!/usr/bin/env bash
# Installs the build into a temporary prefix, then runs what was installed from there:
# kelvra -h, kelvra-plot on a fixture run, and the Python reader from its installed path.
#   install_test.sh BUILD_DIR FIXTURE_RUN_DIR
set -u
build=$1
fixture=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL (install): $*" >&2; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in bin/kelvra bin/kelvra-plot bin/kelvra-client share/kelvra/python/kelvra/client.py share/kelvra/python/kelvra/reader.py share/kelvra/python/kelvra/plot.py; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
cd "$prefix" || exit 1
PATH="$prefix/bin:$PATH" kelvra -h >out.txt 2>err.txt || fail "kelvra -h ended with status $?: $(cat err.txt)"
grep -q "^version 0.7.21$" out.txt || fail "kelvra -h printed no usage text"
cp -r "$fixture" run
PATH="$prefix/bin:$PATH" kelvra-plot run/Spikes.dat -o raster.png >/dev/null 2>err.txt || fail "kelvra-plot: $(cat err.txt)"
[ -s raster.png ] || fail "kelvra-plot wrote no figure"
# The installed reader alone, from outside the source tree.
PYTHONPATH="$prefix/share/kelvra/python" /usr/bin/python3 -c "import kelvra, sys; sys.exit(0 if len(kelvra.read('run/Spikes.dat')) == 3 else 1)" \
  || fail "the installed reader did not read the fixture"
echo "PASS (install)"
