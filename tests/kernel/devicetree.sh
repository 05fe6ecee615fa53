#!/usr/bin/env bash
# Edits the kernel package's own sabrelite device tree for what QEMU models:
#
#   devicetree.sh IN.dtb OUT.dtb
#
# - ECSPI1's flash node becomes a spidev node at chip select 11, so the board's
#   "/dev/spidev0.11" exists. Its chip select is GPIO3_19, the line QEMU wires to
#   its SPI NOR flash; the first eleven entries of cs-gpios stay empty.
# - ECSPI1 and UART1 lose their DMA channels: QEMU has no SDMA, and without
#   "dmas" both drivers fall back to programmed I/O.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: devicetree.sh IN.dtb OUT.dtb" >&2; exit 2; }
in=$1 out=$2
cp "$in" "$out"
spi=$(fdtget -ts "$out" /aliases spi0)
uart=$(fdtget -ts "$out" /aliases serial0)

# The chip select of the flash: <phandle of GPIO3, 19, active low>.
read -r -a cs <<<"$(fdtget -tu "$out" "$spi" cs-gpios)"
[ ${#cs[@]} -eq 3 ] || { echo "devicetree.sh: unexpected cs-gpios in $spi: ${cs[*]}" >&2; exit 1; }
fdtput -tu "$out" "$spi" cs-gpios 0 0 0 0 0 0 0 0 0 0 0 "${cs[@]}"

for node in $(fdtget -l "$out" "$spi"); do
  fdtput -r "$out" "$spi/$node"
done
fdtput -c "$out" "$spi/spidev@b"
fdtput -ts "$out" "$spi/spidev@b" compatible "rohm,dh2228fv"
fdtput -tu "$out" "$spi/spidev@b" reg 11
fdtput -tu "$out" "$spi/spidev@b" spi-max-frequency 20000000

for node in "$spi" "$uart"; do
  fdtput -d "$out" "$node" dmas
  fdtput -d "$out" "$node" dma-names
done
