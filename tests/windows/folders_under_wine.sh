#!/usr/bin/env bash
# The converter under wine with the data where people have it on Windows:
#  1. in C:\Program Files (x86)\Scribbleton, which the user cannot write, a
#     stale set from the day of installation, and the person's real set in
#     the folder's VirtualStore mirror: scrapset.exe and the window (started
#     from the program folder) read the mirror's set and write the new set
#     into the mirror, and it must equal the Linux conversion of the real set;
#  2. a set on a network share (\\localhost\share\...): check and convert
#     with --to another folder on the share;
#  3. a set whose table another program holds open for writing: scrapset.exe
#     convert says the data is in use and to run it again, exits 1, and
#     changes nothing; held for 1.8 s with no sharing (as a virus scanner
#     holds a file), it waits the hold out and converts;
#  4. a folder dropped on scrapset.exe, which then has a console of its own
#     (here one on a terminal, through script): the web page beside the
#     folder, and the console waits for a key before it closes; started from
#     a Command Prompt, whose console stays open, it does not wait.
#
# usage: folders_under_wine.sh WINDOWS_BUILD [LINUX_BUILD]
# Needs a prepared WINEPREFIX (scripts/wine-setup), a display and xdotool for
# the window; run it as a normal user, as the people who use it are (as root a
# folder without write permission can still be written).
set -euo pipefail
win="$(realpath "$1")"
linux="${2:+$(realpath "$2")}"
export WINEDEBUG=-all
: "${WINEPREFIX:?WINEPREFIX must name the prepared wine prefix}"

work="$(mktemp -d)"
pid=""
holder=""
app=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
  [ -n "$app" ] && chmod -R u+w "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
wpath() { winepath -w "$1" 2>/dev/null; }
scrapset() { wine "$win/bin/scrapset.exe" "$@"; }

# Waits up to $2 seconds for process $1 to end; false when it did not.
wait_for_end() {
  local p=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    kill -0 "$p" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# The real set, and what the Linux build makes of it.
mkdir -p "$work/real"
scrapset sample --version 6 "$(wpath "$work/real")" >/dev/null
if [ -n "$linux" ]; then
  cp -r "$work/real" "$work/linux"
  "$linux/bin/scrapset" convert --from 6 "$work/linux" >/dev/null 2>&1 || fail "Linux conversion failed"
fi

# ---- 1. Program Files and its VirtualStore mirror ---------------------------
pf="$(winepath -u 'C:\Program Files (x86)' 2>/dev/null)"
local_appdata="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
app="$pf/Scribbleton"
mirror="$(winepath -u "$local_appdata" 2>/dev/null)/VirtualStore/Program Files (x86)/Scribbleton"
app_win='C:\Program Files (x86)\Scribbleton'
mirror_win="$local_appdata\\VirtualStore\\Program Files (x86)\\Scribbleton"

# Lays out the program folder (stale set, the programs, no write permission)
# and the mirror (the real set) afresh.
lay_out() {
  [ -d "$app" ] && chmod -R u+w "$app"
  rm -rf "$app" "$mirror"
  mkdir -p "$app" "$mirror"
  cp "$work/real/"scribl6.* "$mirror/"
  # The stale copy: the same set as installed, its tag not yet what the person changed it to.
  cp "$work/real/"scribl6.* "$app/"
  perl -0777 -pi -e 's/Scribbleton V6/Scribbleton V0/g' "$app/scribl6.dat"
  cmp -s "$app/scribl6.dat" "$mirror/scribl6.dat" && fail "the stale copy does not differ from the real set"
  cp "$win/bin/scrapconv.exe" "$win/bin/scrapset.exe" "$app/"
  chmod a-w "$app"
}

# The new set must be in the mirror, equal to the Linux conversion of the
# real set, and the program folder as it was laid out.
check_mirror() {
  local who=$1
  if [ ! -f "$mirror/scribl7.dat" ]; then
    fail "$who: no new set in the VirtualStore mirror"
    return
  fi
  if [ -n "$linux" ]; then
    "$linux/bin/same_new_set" "$mirror" "$work/linux" || fail "$who: the new set differs from the conversion of the real set"
  fi
  ls "$app" | grep -q '^scribl7' && fail "$who: files of a new set in the program folder"
  return 0
}

lay_out
if out="$(wine "$app/scrapset.exe" convert --from 6 "$app_win" 2>&1)"; then
  grep -qF "VirtualStore" <<<"$out" || fail "scrapset.exe convert does not say where the new set went: $out"
  grep -qF "verified: 5 of 5 scraps match the old set" <<<"$out" || fail "scrapset.exe convert did not verify: $out"
  check_mirror "scrapset.exe convert"
  echo "Program Files: scrapset.exe read the VirtualStore mirror and wrote the new set there"
else
  fail "scrapset.exe convert in Program Files failed: $out"
fi
# check, dump and verify see the same view (verify: the old set and the new
# set both from the mirror, the version found by itself).
out="$(scrapset verify "$app_win" 2>&1)" || fail "scrapset.exe verify in Program Files: $out"
grep -qF "verified: 5 of 5 scraps match the old set" <<<"$out" || fail "scrapset.exe verify in Program Files: $out"
out="$(scrapset check "$app_win" 2>&1)" || fail "scrapset.exe check in Program Files: $out"
grep -q "version 6 (scribl6.\*): ok" <<<"$out" || fail "scrapset.exe check does not see the mirror's set: $out"
out="$(scrapset dump "$app_win\\scribl6.dat" 2>&1)" || fail "scrapset.exe dump in Program Files: $out"
grep -q "Scribbleton V6" <<<"$out" || fail "scrapset.exe dump reads the stale copy: $out"

# The window, started from the program folder as the person does.
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  lay_out
  (cd "$app" && exec wine scrapconv.exe) </dev/null >"$work/window.log" 2>&1 &
  pid=$!
  window="$(timeout 60 xdotool search --sync --onlyvisible --name 'Scribbletonコンバータ' | head -n 1)" || true
  if [ -z "$window" ]; then
    fail "Program Files: the window did not appear"
  else
    sleep 1
    xdotool mousemove --window "$window" 148 220 click 1
    # After the run a message box says where the new set is: it has the
    # form's caption too. Confirm it, then press the exit button.
    box=""
    for _ in $(seq 600); do
      box="$(xdotool search --onlyvisible --name 'Scribbletonコンバータ' 2>/dev/null | grep -vx "$window" | head -n 1)" || true
      [ -n "$box" ] && break
      sleep 0.2
    done
    if [ -z "$box" ]; then
      fail "Program Files: no message box says where the new set was made"
    else
      xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
    fi
    sleep 1
    xdotool mousemove --window "$window" 140 284 click 1 2>/dev/null || true
    wait_for_end "$pid" 60 || fail "Program Files: the window did not end"
    pid=""
    check_mirror "the window"
    echo "Program Files: the window read the VirtualStore mirror and wrote the new set there"
  fi
fi

# A program folder that cannot be written and has no mirror: the reason and
# the remedy, nothing changed.
lay_out
rm -rf "$mirror"
if [ "$(id -u)" -ne 0 ]; then
  if out="$(wine "$app/scrapset.exe" convert --from 6 "$app_win" 2>&1)"; then
    fail "a conversion in a folder that cannot be written reported success: $out"
  else
    grep -qF -- "--to" <<<"$out" || fail "no remedy for a folder that cannot be written: $out"
    ls "$app" | grep -q '^scribl7' && fail "files made in a folder that cannot be written"
    echo "Program Files without a mirror: the reason and the remedy"
  fi
fi
chmod -R u+w "$app"
rm -rf "$app"

# ---- 2. A network share ------------------------------------------------------
mkdir -p "$work/share/set" "$work/share/out" "$WINEPREFIX/dosdevices/unc/localhost"
ln -sfn "$work/share" "$WINEPREFIX/dosdevices/unc/localhost/share"
cp "$work/real/"scribl6.* "$work/share/set/"
out="$(scrapset check '\\localhost\share\set' 2>&1)" || fail "scrapset.exe check on a share: $out"
grep -q 'localhost\\share\\set' <<<"$out" || fail "scrapset.exe check names the share otherwise: $out"
if out="$(scrapset convert --from 6 '\\localhost\share\set' --to '\\localhost\share\out' 2>&1)"; then
  [ -f "$work/share/out/scribl7.dat" ] || fail "scrapset.exe convert on a share wrote no new set"
  if [ -n "$linux" ]; then
    "$linux/bin/same_new_set" "$work/share/out" "$work/linux" || fail "the new set on the share differs"
  fi
  echo "network share: check and convert --to work on \\\\localhost\\share"
else
  fail "scrapset.exe convert on a share: $out"
fi
rm -f "$WINEPREFIX/dosdevices/unc/localhost/share"

# ---- 3. Old files that another program holds open for writing ----------------
mkdir -p "$work/held"
cp "$work/real/"scribl6.* "$work/held/"
before="$(cd "$work/held" && sha256sum *)"
mkfifo "$work/hold-in"
wine "$win/bin/hold_file.exe" "$(wpath "$work/held/scribl6.dat")" <"$work/hold-in" >"$work/hold.log" 2>&1 &
holder=$!
exec 9>"$work/hold-in"
for _ in $(seq 300); do grep -q holding "$work/hold.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q holding "$work/hold.log"; then
  fail "the helper did not hold the file: $(cat "$work/hold.log")"
else
  status=0
  out="$(scrapset convert --from 6 "$(wpath "$work/held")" 2>&1)" || status=$?
  [ "$status" -eq 1 ] || fail "scrapset.exe convert of a set in use: exit $status, not 1"
  grep -q "旧データがほかのプログラムで使用中です" <<<"$out" || fail "scrapset.exe convert does not say the data is in use: $out"
  grep -q "もう一度コマンドを実行してください" <<<"$out" || fail "scrapset.exe convert does not say to run it again: $out"
  ! grep -q "ボタン" <<<"$out" || fail "scrapset.exe convert speaks of a button: $out"
  [ "$(cd "$work/held" && sha256sum *)" = "$before" ] || fail "a set in use was changed"
  echo "old set in use: scrapset.exe says so and changes nothing"
fi
exec 9>&-
# ---- 3b. The old table held for 1.8 s with no sharing, as a scanner does ------
cp -r "$work/held" "$work/scanned"
before="$(cd "$work/scanned" && sha256sum scribl6.*)"
rm -f "$work/scan.log"
wine "$win/bin/hold_file.exe" --for 1800 "$(wpath "$work/scanned/scribl6.dat")" >"$work/scan.log" 2>&1 &
scanner=$!
for _ in $(seq 300); do grep -q holding "$work/scan.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q holding "$work/scan.log"; then
  fail "the helper did not hold the file for a moment: $(cat "$work/scan.log")"
else
  status=0
  out="$(scrapset convert --from 6 "$(wpath "$work/scanned")" 2>&1)" || status=$?
  [ "$status" -eq 0 ] || fail "scrapset.exe convert did not wait out a hold of 1.8 s: exit $status: $out"
  [ "$(cd "$work/scanned" && sha256sum scribl6.*)" = "$before" ] || fail "the old set was changed"
  [ ! -e "$work/scanned/scribl7-staging" ] || fail "a staging folder was left"
  echo "old table held for 1.8 s: scrapset.exe waits it out and converts"
fi
wait "$scanner" 2>/dev/null || true
wait_for_end "$holder" 20 || kill "$holder" 2>/dev/null || true
holder=""

# ---- 4. A folder dropped on scrapset.exe ------------------------------------
mkdir -p "$work/dropped"
cp "$work/real/"scribl6.* "$work/dropped/"
mkfifo "$work/keys"
# Starts scrapset.exe on a terminal of its own, its keys from the fifo (kept
# open on descriptor 8), what it shows in $work/$2.
on_terminal() {
  script -qc "$1" /dev/null <"$work/keys" >"$work/$2" 2>&1 &
  pid=$!
  exec 8>"$work/keys"
}
on_terminal "wine '$win/bin/scrapset.exe' '$(wpath "$work/dropped")'" drop.log
for _ in $(seq 600); do grep -q "Press any key" "$work/drop.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q "Press any key" "$work/drop.log"; then
  fail "a dropped folder: no prompt for a key: $(cat "$work/drop.log")"
else
  [ -f "$work/dropped-notes.html" ] || fail "a dropped folder: no page beside it"
  grep -q "dropped-notes.html" "$work/drop.log" || fail "a dropped folder: the page's place is not said"
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "a dropped folder: the console did not wait for a key"
  printf x >&8
  wait_for_end "$pid" 30 || fail "a dropped folder: a key did not end the program"
  echo "dropped folder: the page beside it, and the console waits for a key"
fi
exec 8>&-
pid=""
on_terminal "wine cmd /c '$win/bin/scrapset.exe' '$(wpath "$work/dropped")'" prompt.log
if wait_for_end "$pid" 60; then
  grep -q "Press any key" "$work/prompt.log" && fail "from a Command Prompt: it asked for a key"
  [ -f "$work/dropped-notes (2).html" ] || fail "from a Command Prompt: no second page beside the folder"
  echo "folder given in a Command Prompt: a second page, numbered, and no wait"
else
  fail "from a Command Prompt: it waited: $(cat "$work/prompt.log")"
  kill "$pid" 2>/dev/null || true
fi
exec 8>&-
pid=""

[ "$failures" -eq 0 ] || { echo "folders under wine: $failures failures" >&2; exit 1; }
echo "folders under wine: all passed"
