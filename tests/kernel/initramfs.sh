#!/usr/bin/env bash
# Packs the guest's initramfs (an uncompressed newc cpio archive):
#
#   initramfs.sh OUT.cpio KERNEL_TREE BUSYBOX_TREE INIT PROGRAM...
#
# KERNEL_TREE and BUSYBOX_TREE are unpacked Debian packages (scripts/debs.sh).
# The archive holds busybox, the kernel modules of the board's I2C, SPI and
# GPIO controllers and of i2c-dev (or those MODULES names, none when empty) with a modules.dep
# for busybox's modprobe, INIT as /init, and each PROGRAM in /bin. A
# dynamically linked PROGRAM brings the shared libraries it needs into /lib,
# found in the folders LIBRARY_DIRS names (separated by colons).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: initramfs.sh OUT.cpio KERNEL_TREE BUSYBOX_TREE INIT PROGRAM..." >&2; exit 2; }
out=$(realpath -m "$1") kernel=$2 busybox=$3 init=$4
shift 4

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,lib}
cp "$busybox/bin/busybox" "$root/bin/busybox"
cp "$init" "$root/init"
chmod 755 "$root/init"
# A dynamically linked program's loader and shared libraries (its NEEDED
# entries, and theirs), from LIBRARY_DIRS, under the names they are asked for.
library_file() {  # name
  local dir
  for dir in ${LIBRARY_DIRS//:/ }; do
    if [ -e "$dir/$1" ]; then echo "$dir/$1"; return 0; fi
  done
  echo "initramfs.sh: $1 is in none of LIBRARY_DIRS (${LIBRARY_DIRS:-unset})" >&2
  return 1
}
# Stripped where the cross binutils are: the initramfs is unpacked into the
# guest's memory, and a debug build's libkorvane is mostly debug information.
copy_library() {  # from to
  mkdir -p "$(dirname "$2")"
  if command -v arm-linux-gnueabi-strip >/dev/null; then
    arm-linux-gnueabi-strip -o "$2" "$1"
  else
    cp -L "$1" "$2"
  fi
}
add_libraries() {  # file
  local library found
  for library in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ -e "$root/lib/$library" ] && continue
    found=$(library_file "$library") || exit 1
    copy_library "$found" "$root/lib/$library"
    add_libraries "$found"
  done
}
for program in "$@"; do
  cp "$program" "$root/bin/"
  loader=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  [ -n "$loader" ] || continue
  if [ ! -e "$root$loader" ]; then
    found=$(library_file "$(basename "$loader")") || exit 1
    mkdir -p "$root$(dirname "$loader")"
    copy_library "$found" "$root$loader"
  fi
  add_libraries "$program"
done

modules=("$kernel"/lib/modules/*)
[ ${#modules[@]} -eq 1 ] || { echo "initramfs.sh: expected one kernel under $kernel/lib/modules" >&2; exit 1; }
version=$(basename "${modules[0]}")
dest=$root/lib/modules/$version
mkdir -p "$dest"
cp "${modules[0]}/modules.builtin" "$dest/"
# Each module with the ones it names as dependencies (read from its .modinfo:
# the host has no kmod for a foreign kernel).
declare -A seen=()
add_module() {  # name
  local name=$1 file
  [ -n "${seen[$name]:-}" ] && return 0
  seen[$name]=1
  file=$(cd "${modules[0]}" && find kernel -name "$name.ko" -o -name "${name//_/-}.ko" | head -n1)
  [ -n "$file" ] || { echo "initramfs.sh: module $name not found" >&2; exit 1; }
  mkdir -p "$dest/$(dirname "$file")"
  cp "${modules[0]}/$file" "$dest/$file"
  local deps dep
  deps=$(strings -a "$dest/$file" | sed -n 's/^depends=//p' | head -n1)
  local line="$file:"
  for dep in ${deps//,/ }; do
    add_module "$dep"
    line+=" $(cd "$dest" && find kernel -name "$dep.ko" -o -name "${dep//_/-}.ko" | head -n1)"
  done
  echo "$line" >>"$dest/modules.dep"
}
for module in ${MODULES-gpio-mxc i2c-imx i2c-dev spi-imx}; do
  add_module "$module"
done

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) >"$out"
