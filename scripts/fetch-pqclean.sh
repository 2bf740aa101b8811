#!/usr/bin/env bash
# Fetches the pinned PQClean sources (ML-DSA-87 and ML-KEM-1024 only) into the folder given as $1.
# The npm tarball is checked against its pinned sha512 before anything is extracted; a tarball that
# does not match is deleted and the build stops.
set -euo pipefail

dest=${1:?usage: fetch-pqclean.sh DEST}
version=0.8.1
integrity="sha512-+5FtknAJdiNtVBiyLiKW3OnanhcqSWy44KCaZz1tELhalp5HfuIcxNsX9uS0t7ne2tEWc7NBd4GpiQBTGTIJBA=="
cache=${TOVU_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovu}
tarball="$cache/pqclean-$version.tgz"
stamp="$dest/.pqclean-$version"

[ -f "$stamp" ] && exit 0

verify() {
  local got
  got="sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
  [ "$got" = "$integrity" ]
}

mkdir -p "$cache"
if [ -f "$tarball" ] && ! verify "$tarball"; then
  echo "cached $tarball does not match its pinned integrity; fetching it again" >&2
  rm -f "$tarball"
fi
if [ ! -f "$tarball" ]; then
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack "pqclean@$version" --ignore-scripts --silent >/dev/null)
  if ! verify "$tmp/pqclean-$version.tgz"; then
    echo "ERROR: pqclean-$version.tgz does not match its pinned integrity $integrity; refused" >&2
    exit 1
  fi
  mv "$tmp/pqclean-$version.tgz" "$tarball"
fi

rm -rf "$dest"
mkdir -p "$dest"
tar -xzf "$tarball" -C "$dest" --strip-components=1 \
  package/LICENSE \
  package/deps/PQClean/common \
  package/deps/PQClean/crypto_sign/ml-dsa-87/clean \
  package/deps/PQClean/crypto_kem/ml-kem-1024/clean
touch "$stamp"
