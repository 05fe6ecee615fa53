#!/usr/bin/env bash
# Packs the guest's initramfs (an uncompressed newc cpio archive):
#
#   initramfs.sh OUT.cpio KERNEL_TREE BUSYBOX_TREE INIT PROGRAM...
#
# KERNEL_TREE and BUSYBOX_TREE are unpacked Debian packages (scripts/debs.sh).
# The archive holds busybox, the kernel modules of the board's I2C, SPI and
# GPIO controllers and of i2c-dev (or those MODULES names, none when empty) with a modules.dep
# for busybox's modprobe, INIT as /init, each PROGRAM in /bin and each file
# LIBRARIES names (shared libraries, by the names programs ask for) in /lib.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: initramfs.sh OUT.cpio KERNEL_TREE BUSYBOX_TREE INIT PROGRAM..." >&2; exit 2; }
out=$(realpath -m "$1") kernel=$2 busybox=$3 init=$4
shift 4

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp}
cp "$busybox/bin/busybox" "$root/bin/busybox"
cp "$init" "$root/init"
chmod 755 "$root/init"
for program in "$@"; do
  cp "$program" "$root/bin/"
done
mkdir -p "$root/lib"
for library in ${LIBRARIES-}; do
  cp "$library" "$root/lib/"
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
  local deps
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
