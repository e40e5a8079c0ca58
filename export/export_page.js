// The script of the web page that `scrapset export --format html` writes
// (export/export_html.cpp puts it into the page, and its hash into the page's
// security policy: the page runs this script and nothing else).
//
// The page comes in this order, and the browser shows it as it reads it:
// the JSON block #data, {heading, source, set, categories: [name, ...],
// counts: [notes in each category, ...], dated: true when the notes have
// times, chunk: notes in a part}; this script, which draws the categories
// with their counts from it at once; then the notes in parts of `chunk`
// notes each, in the set's order (a category's notes one after the other),
// each part two JSON blocks: script.texts [text, ...], then script.notes
// [{r: record number, c: category index, t: title, cr: created, up: updated,
// g: tag, lost: 1 when the text could not be read whole}, ...]. A part is
// read (JSON.parse) when something in it is first wanted, its texts apart
// from the rest, so that a set of hundreds of thousands of notes is on screen
// before the browser has read all of it. Only what is in view is drawn: the
// titles of an opened category and the hits of a search a few hundred at a
// time, the text of the selected note when it is selected. Every text goes
// into the page as text (textContent), never as markup.
//
// The search compares the query and the notes folded (NFKC and lower case:
// half-width katakana as full-width, full-width letters as ASCII) and marks
// the hits where they stand in the text as written. It goes through the
// notes a slice of time at a time (the list is busy, aria-busy, until it is
// through): the first hits are drawn at once, the count grows as it goes,
// and the page answers meanwhile. The notes are folded once, when a search
// first looks at them or, once the page is read, in the background. The
// list walks with the arrow keys, sorts by title or date, and shows a
// category a few hundred rows at a time or whole; a category prints whole
// (#printout). Until the list is drawn, the page says that it is loading.
//
// The address's fragment selects a note or fills the search box on load and
// when it changes: #note=<record number>, #q=<words>, or both (#q=…&note=…).
// The page keeps it up to date, so that an address found again shows the same.
'use strict';
(() => {
  const PAGE = 300;          // rows drawn at a time
  const DEBOUNCE_MS = 150;   // the search waits this long after the last key
  const MARKS = 500;         // search words marked in a note's text at most
  const SLICE_MS = 12;       // the search and the folding work this long at a time

  const $ = (id) => document.getElementById(id);
  const data = JSON.parse($('data').textContent);
  const categories = data.categories, counts = data.counts, CHUNK = data.chunk;
  const list = $('list'), view = $('note'), search = $('q'), status = $('status'), sort = $('sort');
  const printout = $('printout');

  // ---- The notes, a part at a time ----

  const total = counts.reduce((sum, n) => sum + n, 0);
  const firstOf = [];   // the first note of each category
  counts.reduce((at, n) => (firstOf.push(at), at + n), 0);
  // The parts' blocks as the browser reads them, and the parts read so far.
  const noteBlocks = document.getElementsByClassName('notes');
  const textBlocks = document.getElementsByClassName('texts');
  const notesRead = [], textsRead = [];
  const loading = () => document.readyState === 'loading';
  // How many notes can be read: those of the parts that the browser has read
  // to their end (something follows them, or the page is read whole).
  function available() {
    let k = noteBlocks.length;
    if (loading()) while (k > 0 && !noteBlocks[k - 1].nextSibling) --k;
    return Math.min(total, k * CHUNK);
  }
  function note(i) {
    const k = Math.floor(i / CHUNK);
    if (!notesRead[k]) notesRead[k] = JSON.parse(noteBlocks[k].textContent);
    return notesRead[k][i - k * CHUNK];
  }
  function textOf(i) {
    const k = Math.floor(i / CHUNK);
    if (!textsRead[k]) textsRead[k] = JSON.parse(textBlocks[k].textContent);
    return textsRead[k][i - k * CHUNK];
  }
  // The notes of category c, in the set's order.
  const inCategory = (c) => Array.from({ length: counts[c] }, (_, k) => firstOf[c] + k);
  const categoryRead = (c) => firstOf[c] + counts[c] <= available();
  // Record number -> note, made when first asked for, once the page is read.
  let byRecord = null;
  function noteOfRecord(r) {
    if (!byRecord) {
      if (available() < total) return undefined;
      byRecord = new Map();
      for (let i = 0; i < total; ++i) byRecord.set(note(i).r, i);
    }
    return byRecord.get(r);
  }

  // The notes of each category in the order chosen (sort: '' as in the set,
  // 'title', 'date' the newest first), made when first asked for.
  const sorted = new Map();
  const collator = new Intl.Collator('ja', { numeric: true });
  const byOrder = {
    title: (a, b) => collator.compare(titleOf(note(a)), titleOf(note(b))) || a - b,
    date: (a, b) => (note(a).up < note(b).up ? 1 : note(a).up > note(b).up ? -1 : a - b),
  };
  function ordered(c) {
    if (!sort.value) return inCategory(c);
    if (!sorted.has(c)) sorted.set(c, inCategory(c).sort(byOrder[sort.value]));
    return sorted.get(c);
  }

  let selected = -1;        // the note shown
  const open = new Set();   // categories whose titles are shown
  const shown = new Map();  // category -> how many of its titles are drawn
  let hits = null;          // the notes the search found (so far), or null without a search
  let hitsShown = 0;
  let query = '';           // the search as it was last run, folded
  let words = [];
  let searching = null;     // the search going on: {pool, at, order}, or null when it is through
  // Title and text of each note folded, for the search: made when a search
  // first looks at the note, or in the background once the page is read.
  const haystacks = new Array(total);
  let timer = 0;

  function make(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  const titleOf = (n) => n.t || '(無題)';
  const categoryName = (c) => categories[c] || '(分類なし)';
  // The search does not tell apart what a reader does not: full-width and
  // half-width forms (katakana, letters, digits), a voiced mark written apart,
  // upper and lower case. Query and notes are compared folded (NFKC, then
  // lower case).
  const fold = (s) => s.normalize('NFKC').toLowerCase();
  const wordsOf = (q) => q.split(/\s+/).filter(Boolean);

  // A text folded piece by piece (a character with the marks that follow it),
  // with the place in the text where each unit of the folded text came from,
  // so that a word found in the folded text is marked where it stands.
  const PIECE = /[\s\S][\u3099\u309a\uff9e\uff9f\p{M}]*/gu;
  function foldedWithPlaces(text) {
    let folded = '';
    const from = [], to = [];
    for (const m of text.matchAll(PIECE)) {
      const f = fold(m[0]);
      for (let k = 0; k < f.length; ++k) {
        from.push(m.index);
        to.push(m.index + m[0].length);
      }
      folded += f;
    }
    return { folded, from, to };
  }

  // The first place at or after at (in the folded text) where a search word
  // starts, with its length; the longer word where two start there. A word
  // that starts or ends inside a piece (㍿ folds to 株式会社) marks the piece.
  function nextWord(f, at) {
    let best = -1, length = 0;
    for (const w of words) {
      const i = f.folded.indexOf(w, at);
      if (i >= 0 && (best < 0 || i < best || (i === best && w.length > length))) { best = i; length = w.length; }
    }
    return [best, length];
  }

  // Appends text to parent with the search words marked (at most limit marks).
  function appendMarked(parent, text, limit) {
    if (!words.length) {
      parent.append(text);
      return;
    }
    const f = foldedWithPlaces(text);
    let at = 0, done = 0, marks = 0;   // in the folded text, in the text
    while (marks < limit) {
      const [best, length] = nextWord(f, at);
      if (best < 0) break;
      const start = f.from[best], end = f.to[best + length - 1];
      if (start > done) parent.append(text.slice(done, start));
      parent.append(make('mark', '', text.slice(start, end)));
      done = end;
      at = best + length;
      while (at < f.folded.length && f.from[at] < done) ++at;
      ++marks;
    }
    if (done < text.length) parent.append(text.slice(done));
  }

  // A row of the list: a button that selects note i.
  function noteRow(i, withPlace) {
    const n = note(i);
    const li = make('li');
    const b = make('button', 'title' + (n.t ? '' : ' untitled'));
    b.type = 'button';
    b.dataset.note = String(i);
    if (i === selected) b.setAttribute('aria-current', 'true');
    const t = make('span', 't');
    appendMarked(t, titleOf(n), 20);
    b.append(t);
    if (withPlace) {
      const where = make('span', 'where', categoryName(n.c));
      const snippet = snippetOf(textOf(i));
      if (snippet) {
        where.append(' — ');
        appendMarked(where, snippet, 5);
      }
      b.append(where);
    }
    li.append(b);
    return li;
  }

  // A short piece of the text around the first search word found in it.
  function snippetOf(x) {
    const f = foldedWithPlaces(x);
    const [found] = nextWord(f, 0);
    if (found < 0) return '';
    const first = f.from[found];
    const from = Math.max(0, first - 20);
    const piece = x.slice(from, first + 60).replace(/\s+/g, ' ');
    return (from > 0 ? '…' : '') + piece + (first + 60 < x.length ? '…' : '');
  }

  function moreRow(left, action) {
    const li = make('li', 'more');
    const b = make('button', '', `さらに表示（残り ${left} 件）`);
    b.type = 'button';
    b.dataset.more = action;
    const all = make('button', 'all', 'すべて表示');
    all.type = 'button';
    all.dataset.all = action;
    li.append(b, all);
    return li;
  }

  // ---- The categories, and the titles of those opened ----

  function drawTitles(c, ul) {
    if (!categoryRead(c)) {
      // Drawn once the browser has read its notes (whenReadWhole).
      ul.replaceChildren(make('li', 'hint', '読み込んでいます…'));
      return;
    }
    ul.querySelector('li.hint')?.remove();
    const ids = ordered(c);
    const from = ul.querySelectorAll('li:not(.more):not(.tools)').length;
    const to = Math.min(ids.length, shown.get(c) || PAGE);
    ul.querySelector('li.more')?.remove();
    const rows = document.createDocumentFragment();
    if (!ul.firstChild && ids.length) {
      const tools = make('li', 'tools');
      const b = make('button', 'print', 'この分類を印刷');
      b.type = 'button';
      b.dataset.print = String(c);
      tools.append(b);
      rows.append(tools);
    }
    for (let k = from; k < to; ++k) rows.append(noteRow(ids[k], false));
    if (to < ids.length) rows.append(moreRow(ids.length - to, String(c)));
    ul.append(rows);
  }

  function categoryHead(c) {
    const b = make('button', 'cat');
    b.type = 'button';
    b.dataset.cat = String(c);
    b.setAttribute('aria-expanded', open.has(c) ? 'true' : 'false');
    b.append(make('span', 'name' + (categories[c] ? '' : ' untitled'), categoryName(c)),
             make('span', 'count', String(counts[c])));
    return b;
  }

  function drawCategories() {
    const all = document.createDocumentFragment();
    categories.forEach((_, c) => {
      const section = make('section', 'category');
      section.dataset.cat = String(c);
      section.append(categoryHead(c));
      if (open.has(c)) {
        const ul = make('ul');
        section.append(ul);
        drawTitles(c, ul);
      }
      all.append(section);
    });
    list.replaceChildren(all);
  }

  function setOpen(c, on) {
    const section = list.querySelector(`section[data-cat="${c}"]`);
    if (on === open.has(c) || !section) return;
    if (on) {
      open.add(c);
      const ul = make('ul');
      section.append(ul);
      drawTitles(c, ul);
    } else {
      open.delete(c);
      shown.delete(c);
      section.querySelector('ul')?.remove();
    }
    section.querySelector('button.cat').setAttribute('aria-expanded', on ? 'true' : 'false');
  }

  // ---- The search ----

  const haystack = (i) => (haystacks[i] ??= fold(note(i).t + '\n' + textOf(i)));

  // Folds the notes not yet folded, a slice at a time, while nothing else is
  // asked of the page.
  let folded = 0;
  function foldSome() {
    const until = performance.now() + SLICE_MS;
    while (folded < total && performance.now() < until)
      for (const end = Math.min(total, folded + 64); folded < end; ++folded) haystack(folded);
    if (folded < total) setTimeout(foldSome, searching ? 50 : 0);
  }

  function drawHits() {
    const ul = make('ul', 'hits');
    hitsShown = 0;
    list.replaceChildren(ul);
    drawHitsTo(PAGE);
  }

  // Draws the hits up to row to (the hits found so far at most), and a row
  // for the rest.
  function drawHitsTo(to) {
    const ul = list.querySelector('ul.hits');
    ul.querySelector('li.more')?.remove();
    to = Math.min(hits.length, to);
    const rows = document.createDocumentFragment();
    for (let k = hitsShown; k < to; ++k) rows.append(noteRow(hits[k], true));
    hitsShown = to;
    if (to < hits.length) rows.append(moreRow(hits.length - to, 'hits'));
    ul.append(rows);
  }

  function runSearch() {
    clearTimeout(timer);
    const q = fold(search.value);
    const next = wordsOf(q);
    if (!next.length) {
      if (hits !== null) {
        hits = null;
        searching = null;
        query = '';
        words = [];
        list.removeAttribute('aria-busy');
        drawCategories();
        redrawNote();
      }
      showStatus();
      keepAddress();
      return;
    }
    if (q === query && hits !== null) return;
    // A search that only adds to the last one, when that went through, looks
    // among its hits alone.
    const pool = hits !== null && !searching && query && q.startsWith(query) ? hits : null;
    hits = [];
    query = q;
    words = next;
    searching = { pool, at: 0, order: sort.value };
    list.setAttribute('aria-busy', 'true');
    drawHits();
    searchSome(searching);
    redrawNote();
    keepAddress();
  }

  // Goes on with the search s for a slice of time; the hits found so far are
  // drawn (in the order of the pool; sorted, once all are found).
  function searchSome(s) {
    if (s !== searching) return;   // a newer search took its place
    const until = performance.now() + SLICE_MS;
    const end = s.pool ? s.pool.length : available();
    while (s.at < end && performance.now() < until) {
      for (const stop = Math.min(end, s.at + 64); s.at < stop; ++s.at) {
        const i = s.pool ? s.pool[s.at] : s.at;
        const h = haystack(i);
        if (words.every((w) => h.includes(w))) hits.push(i);
      }
    }
    const through = s.at === (s.pool ? s.pool.length : total);
    if (through) {
      searching = null;
      list.removeAttribute('aria-busy');
    }
    // The order chosen while the search went on, or a sort, applies once it is through.
    if (through && (sort.value || s.order !== sort.value)) {
      hits.sort(sort.value ? byOrder[sort.value] : (a, b) => a - b);
      drawHits();
    } else if (!sort.value) {
      drawHitsTo(Math.max(hitsShown, PAGE));
    }
    showStatus();
    if (!through) setTimeout(() => searchSome(s), s.at < available() || s.pool ? 0 : 50);
  }

  function showStatus() {
    if (hits === null) status.textContent = `${total} 件のノート、${categories.length} の分類`;
    else if (searching) status.textContent = `${hits.length} 件見つかりました（検索中…）`;
    else status.textContent = hits.length ? `${hits.length} 件見つかりました` : '見つかりません';
  }

  // ---- The note ----

  function show(i) {
    selected = i;
    for (const b of list.querySelectorAll('[aria-current]')) b.removeAttribute('aria-current');
    const row = list.querySelector(`button[data-note="${i}"]`);
    if (row) row.setAttribute('aria-current', 'true');
    redrawNote();
    view.scrollTop = 0;
    view.querySelector('.text mark')?.scrollIntoView({ block: 'center' });
    keepAddress();
  }

  function redrawNote() {
    if (selected < 0) return;
    const parts = noteParts(selected, true);
    parts[0].id = 'note-title';
    parts[1].id = 'note-meta';
    parts[parts.length - 1].id = 'text';
    view.replaceChildren(...parts);
  }

  // The note's row drawn in its category's list, opened far enough.
  function reveal(i) {
    const c = note(i).c;
    const at = ordered(c).indexOf(i);
    if (at >= (shown.get(c) || PAGE)) shown.set(c, at + 1);
    if (!open.has(c)) setOpen(c, true);
    else drawTitles(c, list.querySelector(`section[data-cat="${c}"] ul`));
  }

  // The note's heading, its category, times and tag, and its text.
  function noteParts(i, marked) {
    const n = note(i), x = textOf(i);
    const h = make('h2', n.t ? '' : 'untitled');
    if (marked) appendMarked(h, titleOf(n), 20);
    else h.textContent = titleOf(n);
    const meta = make('p', 'meta');
    const item = (label, value) => meta.append(make('span', '', `${label}: ${value}`));
    item('分類', categoryName(n.c));
    if (n.cr !== undefined) {
      item('作成', n.cr);
      item('更新', n.up);
      if (n.g) item('タグ', n.g);
    }
    const parts = [h, meta];
    if (n.lost) parts.push(make('p', 'warn', 'この本文は一部しか読めませんでした。読めたところまでを表示しています。'));
    const text = make('div', 'text');
    if (marked) appendMarked(text, x, MARKS);
    else text.textContent = x;
    parts.push(text);
    return parts;
  }

  // Prints every note of a category, one after the other, in the list's order.
  function printCategory(c) {
    const all = document.createDocumentFragment();
    all.append(make('h1', '', categoryName(c)));
    for (const i of ordered(c)) {
      const article = make('article');
      article.append(...noteParts(i, false));
      all.append(article);
    }
    printout.replaceChildren(all);
    document.body.classList.add('printing-category');
    window.print();
  }
  window.addEventListener('afterprint', () => {
    document.body.classList.remove('printing-category');
    printout.replaceChildren();
  });

  // ---- The address ----

  function keepAddress() {
    const parts = [];
    if (search.value.trim()) parts.push('q=' + encodeURIComponent(search.value));
    if (selected >= 0) parts.push('note=' + note(selected).r);
    const hash = parts.length ? '#' + parts.join('&') : '';
    if (hash === location.hash) return;
    try {
      history.replaceState(null, '', hash || location.pathname + location.search);
    } catch (e) {
      // Some browsers keep the address of a local file as it is; nothing is lost.
    }
  }

  function followAddress() {
    const asked = {};
    for (const part of location.hash.slice(1).split('&')) {
      const eq = part.indexOf('=');
      if (eq < 0) continue;
      try {
        asked[part.slice(0, eq)] = decodeURIComponent(part.slice(eq + 1));
      } catch (e) {
        // A fragment that is no valid percent-encoding asks for nothing.
      }
    }
    if (asked.q !== undefined && asked.q !== search.value) {
      search.value = asked.q;
      // As if typed: the search runs as it does for the keys.
      search.dispatchEvent(new Event('input'));
    }
    const i = asked.note === undefined ? undefined : noteOfRecord(Number(asked.note));
    if (i !== undefined) {
      if (hits === null) reveal(i);
      show(i);
      list.querySelector(`button[data-note="${i}"]`)?.scrollIntoView({ block: 'nearest' });
    }
  }

  // ---- Wiring ----

  list.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.dataset.note !== undefined) show(Number(b.dataset.note));
    else if (b.dataset.cat !== undefined) setOpen(Number(b.dataset.cat), b.getAttribute('aria-expanded') !== 'true');
    else if (b.dataset.print !== undefined) printCategory(Number(b.dataset.print));
    else if (b.dataset.more === 'hits' || b.dataset.all === 'hits')
      drawHitsTo(b.dataset.all !== undefined ? hits.length : hitsShown + PAGE);
    else if (b.dataset.more !== undefined || b.dataset.all !== undefined) {
      const c = Number(b.dataset.more ?? b.dataset.all);
      shown.set(c, b.dataset.all !== undefined ? counts[c] : (shown.get(c) || PAGE) + PAGE);
      const ul = b.closest('ul');
      drawTitles(c, ul);
      ul.querySelector('li.more button, li:last-child button')?.focus();
    }
  });
  // The arrow keys walk the list (from the search box into it), Home and End
  // go to its ends; a note reached is shown.
  function walk(e) {
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key) || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.target === search && e.key !== 'ArrowDown') return;
    const buttons = [...list.querySelectorAll('button')];
    const at = buttons.indexOf(document.activeElement);
    if (!buttons.length || (at < 0 && e.target !== search)) return;
    const last = buttons.length - 1;
    const to = at < 0 || e.key === 'Home' ? 0 : e.key === 'End' ? last
      : Math.max(0, Math.min(last, at + (e.key === 'ArrowDown' ? 1 : -1)));
    e.preventDefault();
    const b = buttons[to];
    b.focus();
    b.scrollIntoView({ block: 'nearest' });
    if (b.dataset.note !== undefined) show(Number(b.dataset.note));
  }
  list.addEventListener('keydown', walk);
  search.addEventListener('keydown', walk);
  sort.addEventListener('change', () => {
    sorted.clear();
    if (hits !== null) {
      // A search going on sorts its hits once it is through.
      if (!searching) {
        hits.sort(sort.value ? byOrder[sort.value] : (a, b) => a - b);
        drawHits();
      }
    } else {
      drawCategories();
    }
  });
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(runSearch, DEBOUNCE_MS);
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') runSearch();
    if (e.key === 'Escape') {
      search.value = '';
      runSearch();
    }
  });
  window.addEventListener('hashchange', followAddress);

  $('heading').textContent = data.heading;
  $('source').textContent = `${data.set} — ${data.source}`;
  if (!data.dated) sort.querySelector('option[value="date"]').remove();
  drawCategories();
  showStatus();
  // The rest once the browser has read the page whole: the categories opened
  // meanwhile drawn with their notes, the address followed.
  function whenReadWhole() {
    if (hits === null) for (const c of open) drawTitles(c, list.querySelector(`section[data-cat="${c}"] ul`));
    followAddress();
    // Until here the page said that it is loading.
    if (selected < 0) view.replaceChildren(make('p', 'hint', '左の一覧からノートを選んでください。'));
    setTimeout(foldSome, 0);
  }
  if (loading()) document.addEventListener('DOMContentLoaded', whenReadWhole);
  else whenReadWhole();
})();
