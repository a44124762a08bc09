#!/usr/bin/env bash
# Installs, from Debian's packages only, everything the build and the tests need,
# and the source package of nghttp2 for the Windows build. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-tidy libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64
  libboost1.81-dev libnghttp2-dev libgtest-dev libgmock-dev libssl-dev
  curl nghttp2-client python3 python3-h2 dpkg-dev iproute2 util-linux
  wixl msitools gir1.2-libmsi-1.0 python3-gi osslsigncode openssl git diffoscope-minimal
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# apt-get source needs the source index; derive it from the machine's own sources.
src_list=/etc/apt/sources.list.d/project-deb-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$src_list" ] && continue
    sed -e 's/^Types: deb$/Types: deb-src/' "$f"
    echo
  done > "$src_list"
  need_update=1
fi
if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list \
   && ! grep -q '^deb-src ' /etc/apt/sources.list.d/project-deb-src.list 2>/dev/null; then
  grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/project-deb-src.list
  need_update=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
