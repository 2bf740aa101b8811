#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs one of them for a while:
#   scripts/fuzz.sh NAME SECONDS      (NAME as in fuzz/NAME.cpp, for example p2p_payloads)
# The corpus grows in build-fuzz/corpus/NAME; a crashing input is written to build-fuzz/artifacts/NAME/.
set -euo pipefail

if [ "$#" -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ ! -f "$(dirname "$0")/../fuzz/$1.cpp" ]; then
  echo "usage: scripts/fuzz.sh NAME SECONDS, NAME one of:" \
    "$(cd "$(dirname "$0")/../fuzz" && ls *.cpp | grep -v '_seeds\.cpp$' | sed 's/\.cpp$//' | tr '\n' ' ')" >&2
  exit 1
fi
name=$1
seconds=$2
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_install() {
  echo "installing: $*"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}
command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || apt_install clang
# -fsanitize=fuzzer needs the compiler's runtime libraries, which Debian packages apart from clang.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  apt_install libclang-rt-14-dev
fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVU_FUZZ=ON \
  -DTOVU_BUILD_TESTS=OFF -DTOVU_BUILD_BENCH=OFF >/dev/null
targets=(fuzz_"$name")
[ -f "fuzz/${name}_seeds.cpp" ] && targets+=(fuzz_"$name"_seeds)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

corpus=$build/corpus/$name
seeds=$build/seeds/$name
artifacts=$build/artifacts/$name
mkdir -p "$corpus" "$seeds" "$artifacts"
if [ -x "$build/fuzz/fuzz_${name}_seeds" ]; then
  "$build/fuzz/fuzz_${name}_seeds" "$seeds"
fi
# Large enough for every refusal that depends on a limit below the block size; the 2 MB edges are unit-tested.
"$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" "$seeds"
