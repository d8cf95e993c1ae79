#!/usr/bin/env bash
# Sets up and builds the product; the core library is what exists so far.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
echo "built: $(pwd)/build/release/core/libCorbalantCore.so"
