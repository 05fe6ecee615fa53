#!/usr/bin/env bash
# What the library and the tool cost on the board: builds for armel (Release,
# no tests) and prints the stripped sizes of libkorvane.so and of ziri204 linked
# dynamically and statically, then the code and data of each class's object
# file (text + data + bss, as `size` counts them), so growth shows per class.
# Usage: bench/size_report.sh [build folder, default build/size-armel]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/size-armel}
cross=arm-linux-gnueabi

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armel.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j2 --target korvane ziri204 ziri204_static >/dev/null

stripped=$(mktemp -d)
trap 'rm -rf "$stripped"' EXIT
stripped_size() {
  "$cross-strip" -o "$stripped/f" "$1"
  stat -c %s "$stripped/f"
}

echo "armel, Release, stripped (bytes)"
printf '  %-28s %9d\n' "libkorvane.so" "$(stripped_size "$dir/libkorvane.so")"
printf '  %-28s %9d\n' "ziri204 (dynamic)" "$(stripped_size "$dir/ziri204")"
printf '  %-28s %9d\n' "ziri204-static" "$(stripped_size "$dir/ziri204-static")"

# The newest symbol versions the dynamic builds ask of the board's libraries.
needs=$("$cross-objdump" -T "$dir/libkorvane.so" "$dir/ziri204" |
  grep -oE '(GLIBC|GLIBCXX)_[0-9.]+' | sort -uV |
  awk -F_ '{ newest[$1] = $0 } END { print newest["GLIBC"], newest["GLIBCXX"] }')
echo "  dynamic builds need on the board: $needs"

echo "object code per source file (bytes: text data bss total)"
objects=$dir/CMakeFiles/korvane_objects.dir/src
total=0
while read -r object; do
  name=${object#"$objects"/}
  name=${name%.cpp.o}
  read -r text data bss sum _ < <("$cross-size" "$object" | tail -1)
  printf '  %-28s %9d %6d %6d %9d\n' "$name" "$text" "$data" "$bss" "$sum"
  total=$((total + sum))
done < <(find "$objects" -name '*.o' | sort)
printf '  %-28s %33d\n' "all classes" "$total"
