#!/usr/bin/env bash
# Sets up and builds the product, then starts the Lumetrax window; arguments go to the program
# (a path ending in ".vault" is added to the vault list and selected).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/windows/CorbalantApp/Lumetrax "$@"
