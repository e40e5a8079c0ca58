// Loads a page in headless Chromium and prints what its measuring script
// leaves in document.body.dataset.figures, once it is there (for
// bench/page_in_browser.sh). The browser is driven through its DevTools
// protocol on a pipe, so that the page's own timers run as they would for a
// reader: nothing is dumped at the load event, nothing runs on virtual time.
//
//   node bench/page_figures.js CHROMIUM URL PROFILE_DIR [TIMEOUT_SECONDS]
'use strict';
const { spawn } = require('child_process');

const [chromium, url, profile, timeout = '300'] = process.argv.slice(2);
const browser = spawn(chromium, ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank'],
{ stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const [toBrowser, fromBrowser] = [browser.stdio[3], browser.stdio[4]];

let lastId = 0;
const answers = new Map();
let received = '';
fromBrowser.on('data', (bytes) => {
  received += bytes;
  for (let end; (end = received.indexOf('\0')) >= 0; received = received.slice(end + 1)) {
    const message = JSON.parse(received.slice(0, end));
    if (message.id && answers.has(message.id)) {
      answers.get(message.id)(message);
      answers.delete(message.id);
    }
  }
});
const send = (method, params = {}, sessionId = undefined) => new Promise((answer) => {
  const id = ++lastId;
  answers.set(id, answer);
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
});
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Resolves with the figures once the page has them.
const figures = `new Promise((done) => {
  const look = () => (document.body && document.body.dataset.figures ? done(document.body.dataset.figures)
                                                                       : setTimeout(look, 200));
  look();
})`;

(async () => {
  const targets = await send('Target.getTargets');
  const page = targets.result.targetInfos.find((t) => t.type === 'page');
  const attached = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  const session = attached.result.sessionId;
  await send('Page.navigate', { url }, session);
  const until = Date.now() + Number(timeout) * 1000;
  let found = '';
  while (!found && Date.now() < until) {
    const r = await send('Runtime.evaluate', { expression: figures, awaitPromise: true, returnByValue: true }, session);
    if (r.result && r.result.result && typeof r.result.result.value === 'string') found = r.result.result.value;
    else await sleep(200);   // the page was not there yet
  }
  console.log(found);
  browser.on('exit', () => process.exit(found ? 0 : 1));
  await send('Browser.close');
})();
