#!/usr/bin/env bash
# The window program killed (SIGKILL: nothing closed, nothing flushed) at
# moments all through a run, on an X server (Xvfb), for every version: a
# sound old set of 300 records with an earlier new set beside it, the
# version's button clicked, the program killed from a moment after the click
# to past the run's end (the run waits for a tick of 1 ms per record, two in
# versions 5 and 6, then proves its set and publishes it). What the person then
# finds must be the earlier new set byte for byte or a whole new set that
# `scrapset verify` accepts, once `scrapset check` has settled the folder (it
# finishes or undoes an interrupted publish); and the next conversion
# completes and leaves no staging folder behind.
# Usage: window_killed.sh SCRAPCONV SCRAPSET WRITE_SET. Exit status 77
# (skipped) when the X tools are not installed.
set -euo pipefail

exe="$(realpath "$1")"
tool="$(realpath "$2")"
write_set="$(realpath "$3")"
for t in Xvfb xdotool xwininfo sha256sum; do
  if ! command -v "$t" >/dev/null; then
    echo "skipped: $t is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

source "$(dirname "$0")/x_server.sh"
start_x_server

# The buttons' places in the window (client coordinates at 96 dpi).
declare -A button=([3]="148 92" [4]="148 135" [5]="148 177" [6]="148 220")
sums() { (cd "$1" && sha256sum scribl7.* 2>/dev/null | sort) || true; }

earlier_kept=0 whole_new=0 trials=0
for v in 3 4 5 6; do
  for delay in 0 0.05 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 1.0 1.4; do
    dir="$work/v$v-$delay/"
    mkdir -p "$dir"
    "$write_set" "$v" 300 "$dir" || fail "version $v: the old set could not be written"
    "$tool" convert "$dir" >/dev/null 2>&1 || fail "version $v: the earlier new set could not be made"
    rm -f "$dir"scribl7-report-*.txt
    before="$(sums "$dir")"
    cp "$exe" "$dir"
    QT_QPA_PLATFORM=xcb "$dir$(basename "$exe")" >"$work/app.log" 2>&1 &
    app=$!
    pids=("$app" "${pids[@]}")
    find_window() { window="$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1)" && [ -n "$window" ]; }
    poll find_window || fail "version $v: no window appeared: $(cat "$work/app.log")"
    xdotool mousemove --window "$window" ${button[$v]} click 1
    sleep "$delay"
    kill -9 "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    pids=("${pids[@]:1}")
    trials=$((trials + 1))

    "$tool" check "$dir" >/dev/null 2>&1 || true
    [ ! -e "${dir}scribl7-staging" ] || fail "version $v, killed after ${delay} s: a staging folder is left after check"
    if [ "$(sums "$dir")" = "$before" ]; then
      earlier_kept=$((earlier_kept + 1))
    else
      "$tool" verify "$dir" >"$work/verify.log" 2>&1 ||
        fail "version $v, killed after ${delay} s: neither the earlier new set nor one that verifies: $(tail -n 5 "$work/verify.log")"
      whole_new=$((whole_new + 1))
    fi
    "$tool" convert "$dir" >"$work/again.log" 2>&1 ||
      fail "version $v, killed after ${delay} s: the next conversion failed: $(tail -n 5 "$work/again.log")"
    [ ! -e "${dir}scribl7-staging" ] || fail "version $v, killed after ${delay} s: the next conversion left a staging folder"
    [ ! -e "${dir}scrapconv.lock" ] || fail "version $v, killed after ${delay} s: a lock file is left"
  done
done
echo "window killed $trials times: $earlier_kept left the earlier new set, $whole_new a whole new set; every next run completed"
