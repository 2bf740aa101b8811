#!/usr/bin/env bash
# Builds and runs every benchmark. Stop background miners first: they skew the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
for b in build/bench/bench_*; do
  [ -x "$b" ] || continue
  case " ${*:-} " in "  ") ;; *" $(basename "$b" | sed 's/^bench_//') "*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
