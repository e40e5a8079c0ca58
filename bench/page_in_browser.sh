#!/usr/bin/env bash
# The web page of `scrapset export --format html` for a large set, in headless
# Chromium: how long the page takes to be drawn, and what a search, a category
# opened and a note shown cost, measured inside the page (a copy of it with
# measuring scripts added at the start of its body and at its end; the copy
# goes without the security policy, which would refuse them).
#
#   bench/page_in_browser.sh [N] [RUNS]   N scraps (default 20,000), RUNS loads (default 3)
#
# Figures in milliseconds, one line per load, from the start of the navigation
# or of the step:
#   drawn          the list of categories drawn (the notes on screen: the page
#                  draws them while the browser still reads the notes)
#   painted        the first frame after that
#   loaded         the page read whole (the measuring script, at its end, runs)
#   first_search   a search right after that, until its first hits are drawn
#                  (the notes it looks at folded as it goes; they are
#                  otherwise folded in the background once the page is read);
#                  first_search_done: until it has gone through every note
#   search         a search of two words; narrowing: one that adds to it
#   no_hit         a search that finds nothing (every note looked at)
#   cleared        the search emptied, the categories drawn again
#   open_category  the first category opened; show_note: its first note shown
# A search goes on in slices of time after its first hits: each *_done figure
# is the time until it is through (the page answers meanwhile).
#
# Needs node (the browser is driven by bench/page_figures.js).
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-20000}"
runs="${2:-3}"

scripts/install-deps libbenchmark-dev libsqlite3-dev nodejs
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
  s{<body>\n}{<body>
<script>
(() => {
  const seen = new MutationObserver(() => {
    if (!document.querySelector("#list section")) return;
    seen.disconnect();
    window.benchDrawn = performance.now();
    requestAnimationFrame(() => setTimeout(() => { window.benchPainted = performance.now(); }));
  });
  seen.observe(document.documentElement, { childList: true, subtree: true });
})();
</script>
};
  s{</body>}{<script>
(async () => {
  const r = { drawn: window.benchDrawn, painted: NaN, loaded: performance.now() };
  const q = document.getElementById("q"), list = document.getElementById("list");
  const time = (f) => { const t = performance.now(); f(); return performance.now() - t; };
  const through = () => new Promise((done) => {
    const look = () => (list.getAttribute("aria-busy") === "true" ? setTimeout(look, 1) : done());
    look();
  });
  const search = async (name, words) => {
    const t = performance.now();
    q.value = words;
    q.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    r[name] = performance.now() - t;
    await through();
    r[name + "_done"] = performance.now() - t;
  };
  await search("first_search", "\\u4eac\\u90fd");
  await search("search", "line 1");
  await search("narrowing", "line 12");
  await search("no_hit", "zzzz");
  r.cleared = time(() => { q.value = ""; q.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" })); });
  r.open_category = time(() => document.querySelector("button.cat").click());
  r.show_note = time(() => document.querySelector("button.title").click());
  while (window.benchPainted === undefined) await new Promise((done) => setTimeout(done, 5));
  r.painted = window.benchPainted;
  document.body.dataset.figures = Object.entries(r).map(([k, v]) => k + "=" + v.toFixed(1)).join(" ");
})();
</script>
</body>};
' "$work/notes.html" >"$work/measured.html"

for ((i = 1; i <= runs; i++)); do
  figures="$(timeout 300 node bench/page_figures.js chromium "file://$work/measured.html" "$work/profile" 280 || true)"
  echo "load $i: ${figures:-no figures (the page did not finish)}"
done
