#!/usr/bin/env bash
# scripts/check-layers.sh over a small tree of three layers, one with a folder of its own inside it: the clean
# tree passes, and each kind of breach of the order fails.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Layers, lowest first: base, mid, mid/inner, top.
make_tree() {
  rm -rf "$work/tree" && mkdir -p "$work/tree" && cd "$work/tree"
  mkdir -p base mid/inner top
  printf 'foreach(dir base mid mid/inner\n            top)\n  add_subdirectory(${dir})\nendforeach()\n' >CMakeLists.txt
  printf '#pragma once\n#include <vector>\n' >base/a.h
  printf '#pragma once\n#include "base/a.h"\n' >mid/m.h
  printf '#pragma once\n#include "mid/m.h"\n' >mid/inner/i.h
  printf '#include "mid/inner/i.h"\n#include "tovu/version.h"\n' >top/t.cpp
  printf 'tovu_library(NAME lib_base)\n' >base/CMakeLists.txt
  printf '# lib_top is above; naming it in a comment is no dependency.\ntovu_library(NAME lib_mid DEPS lib_base)\n' \
    >mid/CMakeLists.txt
  printf 'add_library(lib_top STATIC t.cpp)\ntovu_program(NAME prog DEPS lib_top lib_mid)\n' >top/CMakeLists.txt
}

failures=0
expect() {
  local want=$1 what=$2 got=0
  "$check" "$work/tree" >"$work/out" 2>&1 || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"
    cat "$work/out"
    failures=$((failures + 1))
  fi
}

make_tree
expect 0 "the clean tree"

cases=(
  "a layer's folder includes the folder inside it|printf '#include \"mid/inner/i.h\"\n' >>mid/m.h"
  "the lowest layer includes the highest|printf '#include <top/t.h>\n' >>base/a.h"
  "a source file includes a test helper|printf '#include \"tests/support/x.h\"\n' >base/a.cpp"
  "a library's DEPS name a library above|sed -i 's/DEPS lib_base/DEPS lib_base lib_top/' mid/CMakeLists.txt"
  "a multi-line call names one above|printf 'tovu_library(NAME lib_base2\n  DEPS\n    lib_mid)\n' >>base/CMakeLists.txt"
)
for c in "${cases[@]}"; do
  make_tree
  eval "${c#*|}"
  expect 1 "${c%%|*}"
done

[ "$failures" -eq 0 ] && echo "all layer check cases passed"
exit "$failures"
