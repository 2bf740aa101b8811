#!/usr/bin/env bash
# Holds the layer order of the root CMakeLists.txt (its `foreach(dir ...)` list, lowest first): fails when a file
# includes a header of a folder above its own, or when a folder's CMakeLists.txt names a library of a folder above.
# A file belongs to the longest listed folder its path starts with (agent/ipc/session before agent/ipc). tests/,
# bench/ and fuzz/ may include anything, and no listed folder may include them.
# Usage: scripts/check-layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

read -r -a layers <<<"$(sed -n '/^foreach(dir /,/)/p' CMakeLists.txt | tr '()\n' '   ' | sed 's/foreach//; s/ dir / /')"
if [ "${#layers[@]}" -eq 0 ]; then
  echo "check-layers: no foreach(dir ...) layer list in $(pwd)/CMakeLists.txt" >&2
  exit 2
fi
folders=()
for dir in "${layers[@]}"; do
  if [ -d "$dir" ]; then folders+=("$dir"); fi
done

# Every include of a project header, as "file:line:header".
include_list() {
  find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -zu |
    xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' |
    sed -E 's/^([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1:\2:\3/' || true
}

# Every word of each listed folder's CMakeLists.txt outside comments, one a line, as "folder word".
cmake_words() {
  for dir in "${folders[@]}"; do
    if [ -f "$dir/CMakeLists.txt" ]; then
      sed 's/#.*//' "$dir/CMakeLists.txt" | tr '()\t' '   ' | tr -s ' ' '\n' | grep -v '^$' | sed "s|^|$dir |"
    fi
  done
}

awk -v layers="${layers[*]}" '
  # The listed folder a path belongs to: the longest one it starts with; "" for none.
  function owner(path,    i, best) {
    best = ""
    for (i = 1; i <= n; i++) {
      if (index(path, layer[i] "/") == 1 && length(layer[i]) > length(best)) best = layer[i]
    }
    return best
  }
  BEGIN {
    n = split(layers, layer, " ")
    for (i = 1; i <= n; i++) rank[layer[i]] = i
    layer[n + 1] = "tests"; layer[n + 2] = "bench"; layer[n + 3] = "fuzz"
    rank["tests"] = rank["bench"] = rank["fuzz"] = n + 1
    n += 3
  }
  FILENAME == ARGV[1] {
    split($0, part, ":")
    from = owner(part[1]); to = owner(part[3])
    if (from != "" && to != "" && rank[to] > rank[from]) {
      printf "%s:%s: includes %s, of %s, which is above %s\n", part[1], part[2], part[3], to, from
      failed = 1
    }
  }
  FILENAME == ARGV[2] {
    folder[++words] = $1; word[words] = $2
  }
  END {
    # Where each library is made: tovu_library(NAME x ...) or add_library(x ...).
    for (i = 1; i < words; i++) {
      if (word[i] == "tovu_library" && word[i + 1] == "NAME") home[word[i + 2]] = folder[i]
      if (word[i] == "add_library") home[word[i + 1]] = folder[i]
    }
    for (i = 1; i <= words; i++) {
      if ((word[i] in home) && rank[home[word[i]]] > rank[folder[i]]) {
        printf "%s/CMakeLists.txt: names %s, of %s, which is above %s\n", folder[i], word[i], home[word[i]], folder[i]
        failed = 1
      }
    }
    exit failed
  }' <(include_list) <(cmake_words)
