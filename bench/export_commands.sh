#!/usr/bin/env bash
# `scrapset export --format html` and `--format json` as shipped (the Release
# build) on version-6 sample sets of N records (bench_conversion
# --write-set=6): CPU time (user + system) and peak memory (/usr/bin/time),
# RUNS runs of each, one line a run; then per format the CPU per record
# against that of the smallest N (lowest to highest of the runs). The sets
# are written into a temporary folder (about 2.4 KB a record) and removed.
#
#   bench/export_commands.sh [RUNS] [N...]   default: 3 runs of 3,000, 25,000 and 200,000 records
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(3000 25000 200000)

scripts/install-deps libbenchmark-dev libsqlite3-dev
cmake -S . -B build-bench -G Ninja -DSCRAP_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target scrapset bench_conversion >/dev/null

work="$(mktemp -d "${SCRAP_BENCH_DIR:-${TMPDIR:-/tmp}}/export-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
figures="$work/figures"
for n in "${sizes[@]}"; do
  mkdir "$work/set"
  SCRAP_BENCH_RECORDS="$n" build-bench/bin/bench_conversion --write-set=6 "$work/set"
  for format in html json; do
    for ((i = 1; i <= runs; i++)); do
      rm -f "$work/out"
      /usr/bin/time -o "$work/time" -f "%U %S %M" build-bench/bin/scrapset export --format "$format" "$work/set" \
        "$work/out" >/dev/null
      read -r user sys kb <"$work/time"
      echo "$format $n $user $sys $kb" >>"$figures"
      awk -v f="$format" -v n="$n" -v i="$i" -v u="$user" -v s="$sys" -v kb="$kb" 'BEGIN {
        printf "%-4s %7d records, run %d: CPU %6.2f s (%5.1f us a record), peak %6.1f MB\n",
               f, n, i, u + s, (u + s) * 1e6 / n, kb / 1024 }'
    done
  done
  rm -rf "$work/set"
done
awk -v base="${sizes[0]}" '
  { cpu = ($3 + $4) * 1e6 / $2; k = $1 " " $2
    if (!(k in lo) || cpu < lo[k]) lo[k] = cpu; if (!(k in hi) || cpu > hi[k]) hi[k] = cpu
    if (!(k in mem) || $5 > mem[k]) mem[k] = $5; if (!($2 in seen)) { seen[$2] = 1; order[++count] = $2 } }
  END {
    for (f = 1; f <= 2; ++f) {
      format = f == 1 ? "html" : "json"; b = format " " base
      for (j = 1; j <= count; ++j) { k = format " " order[j]
        printf "%s %7d: %5.1f-%5.1f us a record, x %.2f-%.2f of %d, peak at most %.1f MB\n", format, order[j],
               lo[k], hi[k], lo[k] / hi[b], hi[k] / lo[b], base, mem[k] / 1024 }
    } }' "$figures"
