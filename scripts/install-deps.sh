#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Quick when all is present:
# apt-get update runs only when a package is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config librandomx-dev liblmdb-dev libboost-dev libssl-dev
          libgtest-dev libbenchmark-dev libsdl2-dev libimgui-dev fonts-inter fonts-croscore
          xvfb xauth imagemagick xxd)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node's npm fetches the post-quantum sources. Debian's npm package conflicts with a Node.js that
# came with its own npm, so only install Debian's nodejs when no npm exists at all.
command -v npm >/dev/null 2>&1 || missing+=(nodejs)

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Debian's nodejs ships npm separately on some releases.
  command -v npm >/dev/null 2>&1 || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq npm
fi

# Dear ImGui's SDL_Renderer back end comes only as an example source under /usr/share/doc, which some images
# leave out when they install packages; then unpack it from the package itself into our cache.
backend=usr/share/doc/libimgui-dev/examples/backends/imgui_impl_sdlrenderer.cpp
cache=${TOVU_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovu}
if [ ! -f "/$backend" ] && [ ! -f "$cache/libimgui-dev/$backend" ]; then
  echo "unpacking the Dear ImGui back-end sources into $cache/libimgui-dev"
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download -qq libimgui-dev)
  mkdir -p "$cache/libimgui-dev"
  dpkg-deb -x "$tmp"/libimgui-dev_*.deb "$cache/libimgui-dev"
  rm -rf "$tmp"
  [ -f "$cache/libimgui-dev/$backend" ] || { echo "libimgui-dev carries no $backend" >&2; exit 1; }
fi
