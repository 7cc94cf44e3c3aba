#!/bin/sh
# The export against bare_export as whole processes, in turn (A B A B ...), timed by
# /usr/bin/time: each round's wall seconds, peak memory and the ratio export/bare, then the
# medians and the idle program's peak (the base of the export's memory).
#
#   bench/export_abab.sh <build dir> <rows> <folder holding data.db> [rounds, default 5]
#
# Make the data first: <build dir>/bench/bench_export <rows> build <folder>
set -eu
build=$1
rows=$2
dir=$3
rounds=${4:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

/usr/bin/time -f '%M' -o "$scratch/idle" "$build/bench/bench_export" "$rows" idle "$dir" >/dev/null
i=1
while [ "$i" -le "$rounds" ]; do
    /usr/bin/time -f '%e %M' -o "$scratch/a" "$build/bench/bench_export" "$rows" export "$dir" >/dev/null
    /usr/bin/time -f '%e %M' -o "$scratch/b" "$build/bench/bare_export" "$dir" >/dev/null
    read -r ea ma <"$scratch/a"
    read -r eb mb <"$scratch/b"
    ratio=$(awk -v a="$ea" -v b="$eb" 'BEGIN { printf "%.3f", a / b }')
    echo "$ea $eb $ratio $ma" >>"$scratch/rounds"
    printf 'round %d: export %s s (peak %s KiB), bare %s s (peak %s KiB), ratio %s\n' "$i" "$ea" "$ma" "$eb" "$mb" "$ratio"
    i=$((i + 1))
done
printf 'median: export %s s, bare %s s, ratio %s; export peak %s KiB, idle peak %s KiB\n' \
    "$(cut -d' ' -f1 "$scratch/rounds" | median)" "$(cut -d' ' -f2 "$scratch/rounds" | median)" \
    "$(cut -d' ' -f3 "$scratch/rounds" | median)" "$(cut -d' ' -f4 "$scratch/rounds" | median)" "$(cat "$scratch/idle")"
