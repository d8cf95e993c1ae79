#!/usr/bin/env bash
# A shared library exports the functions of its prefix and nothing else.
# Usage: check_exports.sh LIBRARY [PREFIX [A_SYMBOL_IT_MUST_EXPORT]]
set -euo pipefail
lib=$1
prefix=${2:-kx_}
required=${3:-kx_abi_version}
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
others=$(printf '%s\n' "$symbols" | grep -v "^$prefix" || true)
if [ -n "$others" ]; then
  echo "symbols other than $prefix* are exported:" >&2
  printf '%s\n' "$others" | head -20 >&2
  exit 1
fi
printf '%s\n' "$symbols" | grep -qx "$required"
