#!/usr/bin/env bash
# The window program on an X server with a window manager (Xvfb and openbox,
# started here and ended at the end): once the window manager has framed it,
# the window's client area is 297 x 302 and its frame is at 218,222; its title is
# its own although Qt options are given on the command line; the exit button
# ends the program with status 0.
# Usage: window_under_wm.sh SCRAPCONV. Exit status 77 (skipped) when the X
# tools are not installed.
set -euo pipefail

exe="$1"
for tool in Xvfb openbox xdotool xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

source "$(dirname "$0")/x_server.sh"
start_x_server

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
poll wm_ready || fail "openbox did not start: $(cat "$work/openbox.log")"

QT_QPA_PLATFORM=xcb "$exe" -qwindowtitle Other -geometry 500x100+10+10 >"$work/app.log" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
find_window() { window="$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1)" && [ -n "$window" ]; }
poll find_window || fail "no window appeared: $(cat "$work/app.log")"

root="$(xwininfo -root | awk '/Window id:/{print $4}')"
parent_of() { xwininfo -tree -id "$1" | awk '/Parent window id:/{print $4}'; }
# x y width height of a window, on the screen.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4}
                           /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}
# The outer window: the ancestor just below the root (the frame of the window manager).
outer=""
framed() {
  local w="$window" p
  while p="$(parent_of "$w")" && [ "$((p))" -ne "$((root))" ]; do w="$p"; done
  outer="$w"
  local ox oy iw ih
  read -r ox oy _ _ <<<"$(geometry_of "$outer")"
  read -r _ _ iw ih <<<"$(geometry_of "$window")"
  [ "$((outer))" -ne "$((window))" ] && [ "$ox $oy" = "218 222" ] && [ "$iw $ih" = "297 302" ]
}
if ! poll framed; then
  fail "outer window $(geometry_of "$outer"), inner $(geometry_of "$window") (x y width height); wanted the inner 297 x 302, framed at 218,222"
fi
# It stays so once the window manager is done with it.
sleep 1
framed || fail "outer window became $(geometry_of "$outer") (x y width height)"
echo "outer window $(geometry_of "$outer"), inner $(geometry_of "$window") (x y width height)"

title="$(xdotool getwindowname "$window")"
[ "$title" = "Scribbletonコンバータ" ] || fail "window title \"$title\""

# The exit button (103,272 75x25 inside the window) ends the program.
read -r x y _ _ <<<"$(geometry_of "$window")"
xdotool mousemove --sync "$((x + 140))" "$((y + 284))" click 1
ended() { ! kill -0 "$app" 2>/dev/null || [[ "$(ps -o stat= -p "$app")" == Z* ]]; }
poll ended || fail "the exit button did not end the program"
status=0
wait "$app" || status=$?
pids=("${pids[@]:1}")
[ "$status" -eq 0 ] || fail "exit status $status: $(tail -n 40 "$work/app.log")"
echo "ok"
