#!/usr/bin/env bash
# The Windows window program under wine on an X display, clicked with xdotool:
# for every version, a sample old set in a folder with a Japanese name, the
# program copied beside it and started with a command line it must ignore,
# the version's button pressed and then the exit
# button (whose click waits for the run to end). The new set must pass
# scrapset check, and, when a Linux build is given, equal the Linux
# conversion of the same old set everywhere except times, ticks and the
# identifiers made from them. The same old set then converts through the
# Windows scrapset too. A picture of the window is left in the build folder
# (main_window.png).
#
# Then the window on other frames and screens, set in the prefix's registry
# and put back as they were at the end, wine drawing the frame itself: the
# thin frames of wine (the window 305 x 329 around its client area of
# 297 x 302), the frames of Windows 10 (a 22-pixel title bar and 4 pixels of
# padding around the border), and those at 144 dpi (150 %). Each time
# window_probe looks at the window from outside: its client area and every
# control scaled by the DPI and inside it, the frame of the system around it,
# the window on the screen. A version 6 set is converted by a click on its
# button's scaled place and the window closed with the exit button's.
# Pictures of the whole window: main_window_win10.png, main_window_144dpi.png.
#
# usage: window_under_wine.sh WINDOWS_BUILD [LINUX_BUILD]
# Needs DISPLAY, a prepared WINEPREFIX (scripts/wine-setup) and xdotool; runs
# as any user that owns the prefix.
set -euo pipefail
win="$(realpath "$1")"
linux="${2:+$(realpath "$2")}"
export WINEDEBUG=-all
[ -n "${DISPLAY:-}" ] || { echo "window test: no display" >&2; exit 77; }

work="$(mktemp -d)"
pid=""
# Registry values changed here, each "key|name|type|data" as it was before
# ("key|name|-" when there was none).
saved=()
restore_settings() {
  local entry key name type data
  for entry in "${saved[@]}"; do
    IFS='|' read -r key name type data <<<"$entry"
    if [ "$type" = - ]; then
      wine reg delete "$key" /v "$name" /f >/dev/null 2>&1 || true
    else
      wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1 || true
    fi
  done
  saved=()
}
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  restore_settings
  rm -rf "$work"
}
trap cleanup EXIT
# Stopped from outside, the settings are put back all the same.
trap 'exit 130' INT TERM HUP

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

# Sets a registry value for the windows started from now on, keeping what was
# there for restore_settings (only the first time for each value).
set_value() {
  local key=$1 name=$2 type=$3 data=$4 entry was kept=0
  for entry in "${saved[@]}"; do [[ "$entry" != "$key|$name|"* ]] || kept=1; done
  if [ "$kept" = 0 ]; then
    was="$(wine reg query "$key" /v "$name" 2>/dev/null | tr -d '\r' | awk -v n="$name" '$1 == n {print $2 "|" $3}')" || true
    saved+=("$key|$name|${was:--}")
  fi
  wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null
}

metrics='HKCU\Control Panel\Desktop\WindowMetrics'
desktop='HKCU\Control Panel\Desktop'
# The frames, in the units Windows keeps them in the registry: negative
# values are twips (1/1440 inch: -330 is 22 pixels at 96 dpi), positive ones
# pixels. Wine 8 reads both, and the screen's DPI from LogPixels in
# HKCU\Control Panel\Desktop (before HKCC\Software\Fonts).
# Wine draws the frame itself (the title bar, the borders) instead of leaving
# it to a window manager: the X window is the whole window, frame included.
own_frames() { set_value 'HKCU\Software\Wine\X11 Driver' Decorated REG_SZ N; }
thin_frames() { set_value "$metrics" CaptionHeight REG_SZ 18; set_value "$metrics" PaddedBorderWidth REG_SZ 0; }
windows10_frames() { set_value "$metrics" CaptionHeight REG_SZ -330; set_value "$metrics" PaddedBorderWidth REG_SZ -60; }
screen_dpi() { set_value "$desktop" LogPixels REG_DWORD "$1"; }

# Layout coordinates at a DPI, as the window scales them.
at_dpi() {
  local dpi=$1 v out=()
  shift
  for v in "$@"; do out+=("$(( (v * dpi + 48) / 96 ))"); done
  echo "${out[@]}"
}

# look NAME DPI PICTURE [OUTER_WIDTH OUTER_HEIGHT]: the window at the
# settings made, looked at by window_probe at DPI (and with that outer size),
# a picture kept, a version 6 set converted by a click on From6 and the window
# closed by a click on the exit button.
look() {
  local name=$1 dpi=$2 picture=$3 window
  shift 3
  local dir="$work/$name/旧データ6"
  mkdir -p "$dir"
  wine "$win/bin/scrapset.exe" sample --version 6 "$(winepath -w "$dir")" >/dev/null
  cp "$win/bin/scrapconv.exe" "$dir/"
  (cd "$dir" && exec wine scrapconv.exe) </dev/null >"$work/$name.log" 2>&1 &
  pid=$!
  window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Scribbletonコンバータ' | head -n 1)" || true
  if [ -z "$window" ]; then
    fail "$name: the window did not appear"
    return
  fi
  sleep 1
  if wine "$win/bin/window_probe.exe" "$dpi" "$@" >"$work/$name.probe" 2>&1; then
    echo "$name: the window is as laid out at $dpi dpi ($(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p') with its frame)"
  else
    fail "$name: the window is not as laid out at $dpi dpi"
    cat "$work/$name.probe" >&2
  fi
  import -window "$window" "$picture" 2>/dev/null || fail "$name: no picture of the window"
  # The centres of From6 and of the exit button, on the screen.
  local ox oy x y
  read -r ox oy <<<"$(sed -n 's/^client-origin //p' "$work/$name.probe" | tr -d '\r')"
  read -r x y <<<"$(at_dpi "$dpi" 148 220)"
  xdotool mousemove "$((ox + x))" "$((oy + y))" click 1
  read -r x y <<<"$(at_dpi "$dpi" 140 284)"
  xdotool mousemove "$((ox + x))" "$((oy + y))" click 1
  if ! wait_for_end "$pid" 120; then
    fail "$name: the program did not end after its run and the exit button"
    return
  fi
  pid=""
  if [ ! -f "$dir/scribl7.dat" ]; then
    fail "$name: no new set written (the click missed From6?)"
  elif ! wine "$win/bin/scrapset.exe" check "$(winepath -w "$dir")" >"$work/$name.check" 2>&1; then
    fail "$name: scrapset check finds problems"
    cat "$work/$name.check" >&2
  fi
}

own_frames
thin_frames
screen_dpi 96
look "wine's frames" 96 "$work/thin.png" 305 329
windows10_frames
look "Windows 10 frames" 96 "$win/main_window_win10.png" 313 341
screen_dpi 144
look "Windows 10 frames at 144 dpi" 144 "$win/main_window_144dpi.png" 468 509
restore_settings

[ "$failures" -eq 0 ] || { echo "window test: $failures failures" >&2; exit 1; }
echo "window test: all versions converted, the window fits its frames at 96 and 144 dpi"
