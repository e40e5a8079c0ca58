#!/usr/bin/env bash
# The commands around a conversion as shipped (Release build, build-bench/bin):
# peak memory and CPU time per record of `scrapset verify`, `scrapset check`
# and the exports, on sample sets of several sizes. For each version and size
# the sample set is written (bench_conversion --write-set) and converted with
# moving ticks (bench_conversion --peak-run), so that the folder holds the old
# set and its new set; then each command runs REPS times under /usr/bin/time.
# Printed per command, version and size: peak RSS (lowest to highest, MB) and
# CPU time (user + system) per record (lowest to highest, microseconds); at
# the end the growth of the CPU time per record from the smallest to the
# largest size (medians), 1.0 being linear.
#
#   bench/commands.sh                    versions 3 to 6; 3,000, 25,000 and 200,000 records; 3 runs each
#   SIZES="3000 25000" VERSIONS=6 REPS=5 bench/commands.sh
#   COMMANDS="verify;check" bench/commands.sh
#
# COMMANDS is a ';'-separated list of scrapset commands, each run as
# `scrapset CMD DIR [OUT]`; a command whose name is export gets an output
# path in the scratch folder, removed after each run. The command "merge" is
# the run itself asked to merge into the new set there (bench_conversion
# --peak-run=V DIR --merge, moving ticks, with its proof): every note is
# held already, so it reads and proves both sets and appends nothing; the
# backup folder it leaves is removed after each run. The default: verify,
# check, export --format html and export --format json. The sample sets go
# into a directory of their own under $SCRAP_BENCH_DIR (default: $TMPDIR,
# else /tmp), removed when the script ends; 200,000 records take about 1 GB
# a version. The figures also go to build-bench/commands-figures.csv
# (command,version,records,run,peak_kb,cpu_s,wall_s).
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=(${SIZES:-3000 25000 200000})
versions=(${VERSIONS:-3 4 5 6})
reps="${REPS:-3}"
IFS=';' read -r -a commands <<< "${COMMANDS:-verify;check;export --format html;export --format json;merge}"

cmake -S . -B build-bench -G Ninja -DSCRAP_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target scrapset bench_conversion >/dev/null
bin="$PWD/build-bench/bin"

scratch_base="${SCRAP_BENCH_DIR:-${TMPDIR:-/tmp}}"
mkdir -p "$scratch_base"
scratch="$(mktemp -d "$scratch_base/scrap-commands.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

figures=build-bench/commands-figures.csv
echo "command,version,records,run,peak_kb,cpu_s,wall_s" > "$figures"

# One run of a command under /usr/bin/time: "peak_kb cpu_s wall_s".
measure() {
  local out="$scratch/time.txt"
  /usr/bin/time -o "$out" -f "%M %U %S %e" "$@" > /dev/null 2> "$scratch/stderr.txt" || {
    echo "commands.sh: failed: $*" >&2
    cat "$scratch/stderr.txt" >&2
    return 1
  }
  awk '{ printf "%d %.3f %.3f\n", $1, $2 + $3, $4 }' "$out"
}

printf "%-22s %-3s %8s  %-17s  %-21s\n" "command" "v" "records" "peak RSS (MB)" "CPU per record (us)"
for v in "${versions[@]}"; do
  for n in "${sizes[@]}"; do
    dir="$scratch/v$v-$n"
    mkdir -p "$dir"
    SCRAP_BENCH_RECORDS="$n" "$bin/bench_conversion" --write-set="$v" "$dir"
    SCRAP_BENCH_RECORDS="$n" "$bin/bench_conversion" --peak-run="$v" "$dir" > /dev/null
    for c in "${commands[@]}"; do
      read -r -a words <<< "$c"
      for ((r = 1; r <= reps; ++r)); do
        if [ "${words[0]}" = merge ]; then
          read -r kb cpu wall < <(SCRAP_BENCH_RECORDS="$n" measure "$bin/bench_conversion" --peak-run="$v" "$dir" --merge)
          rm -rf "$dir"/scribl7-backup-*
        else
          args=("${words[0]}" "$dir")
          [ "${words[0]}" = export ] && args+=("$scratch/out")
          args+=("${words[@]:1}")
          read -r kb cpu wall < <(measure "$bin/scrapset" "${args[@]}")
        fi
        rm -rf "$scratch/out"
        echo "$c,$v,$n,$r,$kb,$cpu,$wall" >> "$figures"
      done
      awk -F, -v c="$c" -v v="$v" -v n="$n" '
        $1 == c && $2 == v && $3 == n {
          kb = $5 / 1024; us = $6 * 1e6 / n
          if (k == 0 || kb < kmin) kmin = kb; if (kb > kmax) kmax = kb
          if (k == 0 || us < umin) umin = us; if (us > umax) umax = us
          ++k
        }
        END { printf "%-22s %-3s %8d  %6.1f to %6.1f   %7.2f to %7.2f\n", c, v, n, kmin, kmax, umin, umax }' "$figures"
    done
    rm -rf "$dir"
  done
done

# CPU per record at the largest size against the smallest of 25,000 or more
# (medians): 1.0 is linear.
echo
echo "CPU per record, largest size / 25,000 records or the smallest above (medians):"
awk -F, 'NR > 1 { key = $1 "," $2 "," $3; v[key] = v[key] " " $6 * 1e6 / $3; cmds[$1 "," $2] = 1; sizes[$3] = 1 }
  function median(list,   a, m, i, j, t) {
    m = split(list, a, " ")
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((m + 1) / 2)]
  }
  END {
    lo = 0; hi = 0
    for (s in sizes) { s += 0; if (s >= 25000 && (lo == 0 || s < lo)) lo = s; if (s > hi) hi = s }
    if (lo == 0 || lo == hi) { print "  (needs two sizes of 25,000 records or more)"; exit }
    for (cv in cmds) {
      split(cv, p, ",")
      a = v[cv "," lo]; b = v[cv "," hi]
      if (a != "" && b != "") printf "  %-22s v%s  %d -> %d: x %.2f\n", p[1], p[2], lo, hi, median(b) / median(a)
    }
  }' "$figures" | sort
echo "figures: $figures"
