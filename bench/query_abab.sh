#!/bin/sh
# The records query against bare_query, in turn (A B A B ...): the time each program reports for
# reading every row (its start-up left out), the ratio query/bare per round, then the medians.
#
#   bench/query_abab.sh <build dir> <rows> <folder holding data.db> [rounds, default 7]
#
# Make the data first: <build dir>/bench/bench_records <rows> build <folder>
set -eu
build=$1
rows=$2
dir=$3
rounds=${4:-7}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

i=1
while [ "$i" -le "$rounds" ]; do
    a=$("$build/bench/bench_records" "$rows" query "$dir" | sed -n 's/^query: [0-9]* rows in \([0-9.]*\) ms.*/\1/p')
    b=$("$build/bench/bare_query" "$dir" typed | sed -n 's/.* rows in \([0-9.]*\) s.*/\1/p')
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / (b * 1000) }')
    echo "$a $b $ratio" >>"$scratch/rounds"
    printf 'round %d: query %s ms, bare %s s, ratio %s\n' "$i" "$a" "$b" "$ratio"
    i=$((i + 1))
done
printf 'median: query %s ms, bare %s s, ratio %s\n' "$(cut -d' ' -f1 "$scratch/rounds" | median)" \
    "$(cut -d' ' -f2 "$scratch/rounds" | median)" "$(cut -d' ' -f3 "$scratch/rounds" | median)"
