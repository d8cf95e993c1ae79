#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, the sanitizer build, the tests of
# concurrent work under ThreadSanitizer, then a short run of each fuzz target (clang, with the
# sanitizers).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
for preset in release asan tsan fuzz; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: test"
  ctest --preset "$preset"
done
echo "== all tests passed"
