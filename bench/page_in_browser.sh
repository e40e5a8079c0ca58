#!/usr/bin/env bash
# The web page of `scrapset export --format html` for a large set, in headless
# Chromium: how long the page takes to be drawn, and what a search, a category
# opened and a note shown cost, measured inside the page (a copy of it with a
# measuring script added after its own; the copy goes without the security
# policy, which would refuse that script).
#
#   bench/page_in_browser.sh [N] [RUNS]   N scraps (default 20,000), RUNS loads (default 3)
#
# Figures in milliseconds, one line per load:
#   drawn          from the start of the navigation to the page drawn (reading
#                  and parsing the file, the data, the list of categories)
#   first_search   a search right after that, the lower-case copies of the
#                  notes made while it waits included (they are otherwise made
#                  in the background once the page is drawn)
#   search         a search of two words; narrowing: one that adds to it
#   no_hit         a search that finds nothing (every note looked at)
#   cleared        the search emptied, the categories drawn again
#   open_category  the first category opened; show_note: its first note shown
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-20000}"
runs="${2:-3}"

scripts/install-deps libbenchmark-dev libsqlite3-dev
cmake -S . -B build-bench -G Ninja -DSCRAP_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target scrapset bench_page_set >/dev/null

work="$(mktemp -d "${SCRAP_BENCH_DIR:-${TMPDIR:-/tmp}}/page-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/set"
build-bench/bin/bench_page_set "$work/set" "$n"
build-bench/bin/scrapset export --format html "$work/set" "$work/notes.html" | head -n 2
echo "page: $(stat -c %s "$work/notes.html") bytes"

perl -0777 -pe '
  s{<meta http-equiv="Content-Security-Policy"[^>]*>\n}{};
  s{</body>}{<script>
(() => {
  const r = { drawn: performance.now() };
  const q = document.getElementById("q");
  const time = (f) => { const t = performance.now(); f(); return performance.now() - t; };
  const search = (words) => time(() => { q.value = words; q.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })); });
  r.first_search = search("\\u4eac\\u90fd");
  r.search = search("line 1");
  r.narrowing = search("line 12");
  r.no_hit = search("zzzz");
  r.cleared = search("");
  r.open_category = time(() => document.querySelector("button.cat").click());
  r.show_note = time(() => document.querySelector("button.title").click());
  document.body.dataset.figures = Object.entries(r).map(([k, v]) => k + "=" + v.toFixed(1)).join(" ");
})();
</script>
</body>};
' "$work/notes.html" >"$work/measured.html"

for ((i = 1; i <= runs; i++)); do
  figures="$(timeout 300 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/profile" --dump-dom "file://$work/measured.html" 2>/dev/null |
    grep -o 'data-figures="[^"]*"' || true)"
  echo "load $i: ${figures:-no figures (the page did not finish)}"
done
