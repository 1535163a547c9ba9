#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine and fetches
# the two dependency sources (XZ Embedded, libfdt) from Debian's source
# packages into build/deps. Idempotent: a second run with everything in place
# costs a few dpkg queries.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/build/deps"

packages=(
  gcc-arm-none-eabi binutils-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm qemu-efi-arm u-boot-qemu u-boot-tools mtools dosfstools
  device-tree-compiler xz-utils swtpm swtpm-tools tpm2-tools sbsigntool
  python3-pefile python3-pytest cmake g++ googletest libgtest-dev clang
  libclang-rt-14-dev dpkg-dev
  efitools openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# Dependency sources. apt verifies every downloaded file against the hashes
# of the signed Sources index, so what is extracted is what Debian published.
# A private apt state is used so that the system's own configuration is left
# alone; its source entries are the system's binary entries turned into
# deb-src, and for trixie the same archive with another suite name.
xz_dir="$deps/xz"
fdt_dir="$deps/libfdt"
if [ -f "$xz_dir/.done" ] && [ -f "$fdt_dir/.done" ]; then
  exit 0
fi
apt_dir="$deps/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/dl"
system_sources=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$system_sources" ]; then
  echo "setup: $system_sources not found: cannot derive source entries" >&2
  exit 1
fi
sed -e 's/^Types:.*/Types: deb-src/' "$system_sources" > "$apt_dir/parts/bookworm.sources"
# The main archive's stanza only (the security archive has no trixie suite).
awk 'BEGIN { RS = ""; ORS = "\n\n" } /-security/ { next } { print }' "$system_sources" \
  | sed -e 's/^Types:.*/Types: deb-src/' -e 's/^Suites:.*/Suites: trixie/' > "$apt_dir/parts/trixie.sources"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -q update >/dev/null
(cd "$apt_dir/dl" &&
  apt-get "${apt_opts[@]}" -q source --only-source --download-only busybox/bookworm >/dev/null &&
  apt-get "${apt_opts[@]}" -q source --only-source --download-only device-tree-compiler/trixie >/dev/null)

# XZ Embedded: the copy inside busybox, without its own configuration header.
rm -rf "$xz_dir" && mkdir -p "$xz_dir"
bb=$(ls "$apt_dir"/dl/busybox_*.orig.tar.*)
tar -xf "$bb" -C "$xz_dir" --strip-components=4 --wildcards '*/archival/libarchive/unxz/*'
rm -f "$xz_dir/xz_config.h"
touch "$xz_dir/.done"

# libfdt: its sources and headers, without its environment header.
rm -rf "$fdt_dir" && mkdir -p "$fdt_dir"
dtc=$(ls "$apt_dir"/dl/device-tree-compiler_*.orig.tar.*)
tar -xf "$dtc" -C "$fdt_dir" --strip-components=2 --wildcards '*/libfdt/*.c' '*/libfdt/*.h'
rm -f "$fdt_dir/libfdt_env.h"
touch "$fdt_dir/.done"
echo "setup: dependency sources in $deps"
