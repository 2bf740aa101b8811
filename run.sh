#!/usr/bin/env bash
# Installs what is missing, builds in build/ and starts the node with its own data directory (./data).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p data
echo "starting tovud (data directory ./data); stop it with Ctrl+C"
exec build/bin/tovud --data-dir=data "$@"
