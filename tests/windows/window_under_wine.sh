#!/usr/bin/env bash
# The Windows window program under wine on an X display, clicked with xdotool:
# for every version, a sample old set in a folder with a Japanese name, the
# program copied beside it and started with a command line it must ignore,
# the version's button pressed and then the exit
# button (whose click waits for the run to end). The new set must pass
# scrapset check, and, when a Linux build is given, equal the Linux
# conversion of the same old set everywhere except times, ticks and the
# identifiers made from them. The same old set then converts through the
# Windows scrapset too. A picture of the window is left in the build folder.
#
# usage: window_under_wine.sh WINDOWS_BUILD [LINUX_BUILD]
# Needs DISPLAY, a prepared WINEPREFIX (scripts/wine-setup) and xdotool.
set -euo pipefail
win="$(realpath "$1")"
linux="${2:+$(realpath "$2")}"
export WINEDEBUG=-all
[ -n "${DISPLAY:-}" ] || { echo "window test: no display" >&2; exit 77; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Client-area centres of the buttons, from the form's layout.
declare -A button=([3]="148 92" [4]="148 135" [5]="148 177" [6]="148 220")
fin="140 284"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Waits up to $2 seconds for process $1 to end; false when it did not.
wait_for_end() {
  local p=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    kill -0 "$p" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

for v in 3 4 5 6; do
  dir="$work/旧データ$v"
  mkdir -p "$dir"
  wine "$win/bin/scrapset.exe" sample --version "$v" "$(winepath -w "$dir")" >/dev/null
  cp -r "$dir" "$work/linux$v"
  cp -r "$dir" "$work/変換ツール$v"
  cp "$win/bin/scrapconv.exe" "$dir/"

  # The program takes no notice of its command line.
  (cd "$dir" && exec wine scrapconv.exe /from 3 --title other -style fusion) </dev/null >"$work/window$v.log" 2>&1 &
  pid=$!
  window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Scribbletonコンバータ' | head -n 1)" || true
  if [ -z "$window" ]; then
    fail "version $v: the window did not appear"
    continue
  fi
  sleep 1
  if [ "$v" = 3 ]; then import -window "$window" "$win/main_window.png" 2>/dev/null || true; fi
  xdotool mousemove --window "$window" ${button[$v]} click 1
  xdotool mousemove --window "$window" $fin click 1
  if ! wait_for_end "$pid" 120; then
    fail "version $v: the program did not end after its run and the exit button"
    continue
  fi
  pid=""

  if [ ! -f "$dir/scribl7.dat" ]; then
    fail "version $v: no new set written"
    continue
  fi
  if ! wine "$win/bin/scrapset.exe" check "$(winepath -w "$dir")" >"$work/check$v.log" 2>&1; then
    fail "version $v: scrapset check finds problems"
    cat "$work/check$v.log" >&2
  fi
  if [ -n "$linux" ]; then
    "$linux/bin/scrapset" convert --from "$v" "$work/linux$v" >/dev/null 2>&1 || fail "version $v: Linux conversion failed"
    "$linux/bin/same_new_set" "$dir" "$work/linux$v" || fail "version $v: the window's new set differs from the Linux one"
  fi
  # The command-line tool, on a copy in another folder with a Japanese name.
  if ! wine "$win/bin/scrapset.exe" convert --from "$v" "$(winepath -w "$work/変換ツール$v")" >"$work/tool$v.log" 2>&1; then
    fail "version $v: scrapset.exe convert failed"
    cat "$work/tool$v.log" >&2
  elif [ -n "$linux" ]; then
    "$linux/bin/same_new_set" "$work/変換ツール$v" "$work/linux$v" || fail "version $v: scrapset.exe's new set differs from the Linux one"
  fi
  echo "version $v: converted by the window under wine${linux:+, same as on Linux}"
done

[ "$failures" -eq 0 ] || { echo "window test: $failures failures" >&2; exit 1; }
echo "window test: all versions converted"
