#!/usr/bin/env bash
# The shared library exports the kx_* functions and nothing else.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
others=$(printf '%s\n' "$symbols" | grep -v '^kx_' || true)
if [ -n "$others" ]; then
  echo "symbols other than kx_* are exported:" >&2
  printf '%s\n' "$others" | head -20 >&2
  exit 1
fi
printf '%s\n' "$symbols" | grep -q '^kx_abi_version$'
