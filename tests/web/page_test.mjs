// The page in a real browser, headless: Debian's chromium (over CDP) or
// firefox-esr (over WebDriver BiDi), driven by puppeteer-core; ical.js
// reads the calendar back and axe-core looks for what keeps a page from
// everyone. Every download must hold the native programs' bytes
// (plovex-ics's DTSTAMP lines aside, which are the clock's), every fault
// the native message, and no request may leave the page.
//   node page_test.mjs ENGINE PAGE PLOVEX PLOVEX_ICS PLOVEX_GENERATE SOURCE_DIR
// ENGINE: chromium or firefox; the browser is $CHROMIUM or $FIREFOX.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  closeSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, rmSync, statSync, writeFileSync, writeSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import ICAL from 'ical.js';
import puppeteer from 'puppeteer-core';

const engine = process.argv[2];
const [pagePath, plovex, plovexIcs, generate, source] = process.argv.slice(3).map((p) => resolve(p));
const work = mkdtempSync(join(tmpdir(), 'plovex-page-'));
const pageUrl = pathToFileURL(pagePath).href;
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Each run of the native programs on the same bytes: status, message
// (its CR LF as the page shows it), output.
function native(program, bytes, options = []) {
  const dir = mkdtempSync(join(work, 'native-'));
  writeFileSync(join(dir, 'in.ozw'), bytes);
  const out = join(dir, 'out');
  try {
    execFileSync(program, [...options, 'in.ozw', out], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    return { status: 0, output: statSync(out).size < 2 ** 30 ? readFileSync(out) : null, path: out };
  } catch (e) {
    const message = e.stderr.toString('utf8').replace(/\r?\n$/, '').replace(/\r\n/g, '\n');
    return { status: e.status, message };
  }
}

const withoutStamps = (bytes) => bytes.toString('latin1').replace(/^DTSTAMP:[^\r]*\r\n/gm, '');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let browser;
const requests = [];
const problems = [];

before(async () => {
  browser = await puppeteer.launch(engine === 'firefox'
    ? { browser: 'firefox', executablePath: process.env.FIREFOX, headless: true }
    : {
      browser: 'chrome', executablePath: process.env.CHROMIUM, headless: true,
      args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
        // The page is the project's own; Chromium's sandbox needs user
        // namespaces, which root, a chroot or a container may not have.
        '--no-first-run', '--no-sandbox'],
    });
});
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

// A tab of a context of its own, whose downloads go to a folder of its own.
// With `profile`, Chromium's tab is in the browser's own context instead:
// a context of its own is off the record, and holds its Blobs in memory
// alone, a few GB at most, where a profile's go to disk.
async function open(url = pageUrl, viewport = { width: 1280, height: 800 }, { profile = false } = {}) {
  const downloads = mkdtempSync(join(work, 'downloads-'));
  const downloadBehavior = { policy: 'allow', downloadPath: downloads };
  let context;
  if (profile && engine === 'chromium') {
    context = browser.defaultBrowserContext();
    await context.setDownloadBehavior(downloadBehavior);
  } else {
    context = await browser.createBrowserContext({ downloadBehavior });
  }
  const page = await context.newPage();
  await page.setViewport(viewport);
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console: ${m.text()}`);
  });
  await page.goto(url);
  return { page, context, downloads };
}

// Files of these names and bytes, for the chooser.
function filesOf(named) {
  return named.map(([name, bytes]) => {
    const dir = mkdtempSync(join(work, 'in-'));
    writeFileSync(join(dir, name), bytes);
    return join(dir, name);
  });
}

// Gives the page exports as the chooser would, several at once if so.
async function choose(tab, named, codePage = '') {
  await tab.page.select('#codepage', codePage);
  const before = await tab.page.$$eval('#jobs > li', (lis) => lis.length);
  await (await tab.page.$('#file')).uploadFile(...filesOf(named));
  await done(tab, before + named.length);
}

// Waits until the page holds `n` exports, none of them under way.
async function done(tab, n) {
  await tab.page.waitForFunction((n) => {
    const cards = document.querySelectorAll('#jobs > li');
    return cards.length >= n && [...cards].every((c) => c.querySelector('.status').hidden);
  }, { timeout: 120000 }, n);
}

const card = (k) => `#jobs > li:nth-child(${k})`;
const visible = (tab, selector) => tab.page.$eval(selector, (e) => e.checkVisibility()).catch(() => false);
const text = (tab, selector) => tab.page.$eval(selector, (e) => e.textContent);

// Clicks a download link and waits for its file, whole; `path` where it
// is too large to read at once.
async function download(tab, selector, { large = false } = {}) {
  for (const f of readdirSync(tab.downloads)) rmSync(join(tab.downloads, f), { force: true });
  await tab.page.click(selector);
  let last = -1;
  for (let i = 0; i < (large ? 6000 : 600); i++) {
    if (i === 600 && readdirSync(tab.downloads).length === 0) break;  // none begun in a minute
    const names = readdirSync(tab.downloads).filter((f) => !/\.(part|crdownload)$/.test(f));
    if (names.length === 1) {
      const size = statSync(join(tab.downloads, names[0])).size;
      const partial = readdirSync(tab.downloads).some((f) => /\.(part|crdownload)$/.test(f));
      const path = join(tab.downloads, names[0]);
      if (size === last && !partial) return { name: names[0], path, bytes: large ? null : readFileSync(path) };
      last = size;
    }
    await sleep(100);
  }
  throw new Error(`no download from ${selector}`);
}

// What the page must show for an export, its k-th: the native results.
async function expectNative(tab, k, name, bytes, codePage = '', base = name.replace(/\.[^.]*$/, '')) {
  const csv = native(plovex, bytes);
  const ics = native(plovexIcs, bytes, codePage ? ['-c', codePage] : []);
  const at = card(k);
  assert.equal(await visible(tab, `${at} .csv-link`), csv.status === 0, `${name}: the CSV offered`);
  assert.equal(await visible(tab, `${at} .ics-link`), ics.status === 0, `${name}: the calendar offered`);
  if (csv.status === 0) {
    const got = await download(tab, `${at} .csv-link`);
    assert.equal(got.name, `${base}.csv`);
    assert.ok(got.bytes.equals(csv.output), 'the CSV download is the native bytes');
  } else {
    assert.equal(await text(tab, `${at} .csv-fault .message`), csv.message);
  }
  if (ics.status === 0) {
    const got = await download(tab, `${at} .ics-link`);
    assert.equal(got.name, `${base}.ics`);
    assert.equal(withoutStamps(got.bytes), withoutStamps(ics.output), 'the iCalendar download is the native bytes');
  } else if (ics.message !== csv.message) {
    assert.equal(await text(tab, `${at} .ics-fault .message`), ics.message);
  }
  return { csv, ics };
}

// What axe-core finds in the page as it stands.
async function accessibility(tab) {
  await tab.page.evaluate(axeSource);
  const violations = await tab.page.evaluate(async () =>
    (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`));
  return violations;
}

const example = readFileSync(join(source, 'examples', 'sample.ozw'));

test('the example converts into the native bytes, its count announced', async () => {
  const tab = await open();
  assert.deepEqual(await accessibility(tab), [], 'the page as it opens');
  // The live region is in the page before its first message, so that a
  // screen reader hears that message.
  assert.notEqual(await tab.page.$eval('#announce', (e) => getComputedStyle(e).display), 'none');
  // The help comes before the exports' cards, where people look first.
  assert.ok(await tab.page.$eval('.help', (help) =>
    help.compareDocumentPosition(document.getElementById('jobs')) & Node.DOCUMENT_POSITION_FOLLOWING));
  await choose(tab, [['EXPORT.OZW', example]]);
  await expectNative(tab, 1, 'EXPORT.OZW', example);
  assert.equal(await text(tab, `${card(1)} .count`), '24 appointments in EXPORT.OZW.');
  // The result is said in a live region, which a screen reader reads out.
  assert.equal(await tab.page.$eval('#announce', (e) => e.getAttribute('role')), 'status');
  assert.equal(await text(tab, '#announce'), '24 appointments in EXPORT.OZW. Ready: the calendar and the CSV file.');
  assert.match(await text(tab, `${card(1)} .csv-link`), /Download/);
  // The calendar is what most want: its file comes first.
  assert.deepEqual(await tab.page.$$eval(`${card(1)} .download`, (as) => as.map((a) => a.download)),
    ['EXPORT.ics', 'EXPORT.csv']);
  assert.equal(await text(tab, `${card(1)} .code-page-note`), 'The texts are plain ASCII, which every code page reads alike.');
  const rows = await tab.page.$$eval(`${card(1)} tbody tr`, (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.equal(rows.length, 10);
  assert.deepEqual(rows[0], ['2024-01-08', '09:00', '09:30', 'Weekly planning @Board1', 'Board1', '08:45']);
  assert.deepEqual(rows[1], ['2024-01-08', '12:30', '13:30', 'Lunch\twith Ann and the new hires', '', 'none']);
  // Each control is named by its file.
  assert.equal(await tab.page.$eval(`${card(1)} progress`, (e) => e.getAttribute('aria-label')), 'Converting EXPORT.OZW');
  assert.equal(await tab.page.$eval(`${card(1)} .remove`, (e) => e.getAttribute('aria-label')), 'Remove EXPORT.OZW');
  assert.deepEqual(await accessibility(tab), [], 'the page with a result');
  await tab.page.click('.help summary');
  assert.ok(await visible(tab, '.help ul'));
  assert.deepEqual(await accessibility(tab), [], 'the page with its help open');
  const version = execFileSync(plovexIcs, ['--version']).toString().trim().split(' ')[1];
  assert.match(await text(tab, 'footer'), new RegExp(`plovex ${version.replace(/\./g, '\\.')}`));
  await tab.context.close();
});

test('faults show the programs\' own messages, say which file they keep from, and offer no file of theirs', async () => {
  const cases = [
    ['a syntax error', '19960527,"9:30","10:00","9:15","Team meeting" "Y"\r\n',
      'Neither file could be made. The fault is on line 1 of the file.'],
    ['a file that is no export', '\x89PNG\r\n\x1a\n\0\0\0\rIHDR',
      'a file that is no export.ozw is not an organizer\'s export: its first line is no appointment. ' +
      'Choose the export itself, the .ozw file the organizer wrote.'],
    ['the page\'s own CSV', native(plovex, example).output.toString('latin1'),
      'the page\'s own CSV.ozw is not an organizer\'s export: its first line is no appointment. ' +
      'Choose the export itself, the .ozw file the organizer wrote.'],
    // The line comes from the program, which counts it.
    ['one faulty line', '20240117,"11:00",', 'Neither file could be made. The fault is on line 1 of the file.'],
    ['the second of three', '20240108,"9:00","9:30","8:45","a","Y"\r\n20240117,"11:00",\r\n' +
      '20240108,"9:00","9:30","8:45","b","Y"\r\n', 'Neither file could be made. The fault is on line 2 of the file.'],
    ['a year only the calendar cannot hold', '18991231,"9:30","10:00","9:15","Old","Y"\r\n',
      'The CSV file is made, but the calendar could not be:'],
    ['a date that is no calendar date', '19960230,"9:30","10:00","9:15","Leap","N"\r\n',
      'The CSV file is made, but the calendar could not be:'],
  ];
  const tab = await open();
  let k = 0;
  for (const [name, input, lead] of cases) {
    const bytes = Buffer.from(input, 'latin1');
    await choose(tab, [[`${name}.ozw`, bytes]]);
    k++;
    const { csv, ics } = await expectNative(tab, k, `${name}.ozw`, bytes);
    const box = csv.status === 0 ? `${card(k)} .ics-fault` : `${card(k)} .csv-fault`;
    assert.equal(await tab.page.$eval(box, (e) => e.getAttribute('role')), 'alert', name);
    assert.equal(await text(tab, `${box} .fault-lead`), lead, name);
    if (csv.status === 0) {
      assert.equal(await text(tab, `${box} .message`), ics.message, name);
      assert.match(await text(tab, `${card(k)} .table-title`), /the calendar could not be made/, name);
    }
    // The program's own message is there, folded where the file is no
    // export at all.
    assert.equal(await tab.page.$eval(`${box} .said`, (e) => e.open), !/no export|own CSV/.test(name), name);
  }
  assert.deepEqual(await accessibility(tab), [], 'the page with faults');
  await tab.context.close();
});

test('a syntax error far down a large export is given the line the program names', async () => {
  const lines = execFileSync(generate, ['100000'], { maxBuffer: 1 << 30 }).toString('latin1').split('\r\n');
  const at = (index, line) => [...lines.slice(0, index), line, ...lines.slice(index)].join('\r\n');
  const cases = [
    // The line itself is quoted.
    ['far.ozw', at(99990, '20240101,"9:00","9:30","8:45","Faulty" "Y"'), ' The fault is on line 99,991 of the file.'],
    // Its last field and the rest: the one line that ends so.
    ['tail.ozw', at(99990, '20240101,"9:00","9:30","8:45","x","Y'), ' The fault is on line 99,991 of the file.'],
    // A skipped line ends so too: the program knows which it is.
    ['two.ozw', at(99990, '20240101,"9:00","9:30","8:45","x","Y').replace('\r\n', '\r\n a skipped note "Y\r\n'),
      ' The fault is on line 99,992 of the file.'],
  ];
  const tab = await open();
  for (const [name, input, where] of cases) {
    const bytes = Buffer.from(input, 'latin1');
    await choose(tab, [[name, bytes]]);
    const k = await tab.page.$$eval('#jobs > li', (lis) => lis.length);
    const { csv } = await expectNative(tab, k, name, bytes);
    assert.notEqual(csv.status, 0, name);
    assert.equal(await text(tab, `${card(k)} .csv-fault .fault-lead`), `Neither file could be made.${where}`, name);
  }
  await tab.context.close();
});

// A damaged export: its card names every faulty line at once, with the
// words of plovex-ics --check, and gives the files of the rest in one step,
// those of the export without its faulty lines.
test('a faulty export names every faulty line at once and gives the files of the rest', async () => {
  const lines = execFileSync(generate, ['5000'], { maxBuffer: 1 << 30 }).toString('latin1').split('\r\n').slice(0, 5000);
  const faulty = {
    100: '19960527,"9:30"10:00","9:15","Broken","Y"',
    2500: '19960231,"9:30","10:00","9:15","Feb 31","Y"',
    4900: '19960527,"9:30","10:00"',
  };
  const all = lines.map((l, i) => faulty[i + 1] ?? l);
  const bytes = Buffer.from(all.join('\r\n') + '\r\n', 'latin1');
  const clean = Buffer.from(all.filter((_, i) => !faulty[i + 1]).join('\r\n') + '\r\n', 'latin1');
  const dir = mkdtempSync(join(work, 'check-'));
  writeFileSync(join(dir, 'in.ozw'), bytes);
  const check = spawnSync(plovexIcs, ['--check', 'in.ozw'], { cwd: dir }).stderr.toString('latin1');
  const named = check.split(/\n(?=Line \d)/).map((t) => t.replace(/\n$/, ''));
  named[named.length - 1] = named[named.length - 1].replace(/\n[^\n]*$/, '');  // the summary's line
  const tab = await open();
  await choose(tab, [['SCHEDULE.OZW', bytes]]);
  assert.deepEqual(await tab.page.$$eval(`${card(1)} .faulty-lines li`, (lis) => lis.map((li) => li.textContent)),
    named);
  assert.equal(await text(tab, '#announce'), 'SCHEDULE.OZW: 3 faulty lines. Its other 4,997 appointments can be converted.');
  assert.equal(await visible(tab, `${card(1)} .csv-link`), false);
  assert.equal(await visible(tab, `${card(1)} .ics-link`), false);
  assert.deepEqual(await accessibility(tab), [], 'the card of a faulty export');
  await tab.page.click(`${card(1)} .rest`);
  await tab.page.waitForFunction((at) => document.querySelector(`${at} .rest-csv-link`)?.checkVisibility(),
    { timeout: 120000 }, card(1));
  await done(tab, 1);
  const csv = await download(tab, `${card(1)} .rest-csv-link`);
  assert.equal(csv.name, 'SCHEDULE (rest).csv');
  assert.ok(csv.bytes.equals(native(plovex, clean).output), 'the CSV of the rest is the native CSV without those lines');
  const ics = await download(tab, `${card(1)} .rest-ics-link`);
  assert.equal(ics.name, 'SCHEDULE (rest).ics');
  assert.equal(withoutStamps(ics.bytes), withoutStamps(native(plovexIcs, clean).output), 'the calendar of the rest');
  assert.equal(await text(tab, `${card(1)} .rest-note`),
    'The files of the rest hold 4,997 appointments: they leave out lines 100, 2,500 and 4,900.');
  assert.equal(await text(tab, '#announce'), 'SCHEDULE.OZW: the files of the other 4,997 appointments are ready.');
  assert.deepEqual(await accessibility(tab), [], 'the card with the files of the rest');
  await tab.context.close();
});

test('an export with no appointment line says so and offers nothing', async () => {
  const tab = await open();
  await choose(tab, [['empty.ozw', ''], ['blank.ozw', ' indented\r\n\r\n\tskipped\r\n']]);
  for (const [k, name] of [[1, 'empty.ozw'], [2, 'blank.ozw']]) {
    assert.equal(await text(tab, `${card(k)} .count`), `No appointments in ${name}: it holds no appointment line.`);
    assert.equal(await visible(tab, `${card(k)} .csv-link`), false);
    assert.equal(await visible(tab, `${card(k)} .ics-link`), false);
  }
  // The status line says what the cards say.
  assert.equal(await text(tab, '#announce'), '2 exports: 0 converted, 2 without appointments.');
  await choose(tab, [['EMPTY.OZW', '']]);
  assert.equal(await text(tab, '#announce'), 'No appointments in EMPTY.OZW: it holds no appointment line.');
  await tab.context.close();
});

// A name is taken only by a card that gives files; the same file given
// twice is said to be the same and given once; each table is named by its
// card, never by a count of the page's own.
test('names, the same file twice and the tables\' names go by what each card gives', async () => {
  const tab = await open();
  await choose(tab, [['SCHEDULE.OZW', Buffer.from('19960527,"9:30"\r\n', 'latin1')]]);
  await choose(tab, [['SCHEDULE.OZW', example]]);
  assert.equal(await visible(tab, `${card(1)} .renamed`), false, 'a card without files takes no name');
  assert.equal(await visible(tab, `${card(2)} .renamed`), false);
  assert.deepEqual(await tab.page.$$eval(`${card(2)} .download`, (as) => as.map((a) => a.download)),
    ['SCHEDULE.ics', 'SCHEDULE.csv']);
  await choose(tab, [['EXPORT.OZW', example]]);
  await choose(tab, [['EXPORT.CSV', native(plovex, example).output]]);
  assert.match(await text(tab, `${card(4)} .csv-fault .fault-lead`), /is not an organizer's export/);
  assert.equal(await visible(tab, `${card(4)} .renamed`), false, 'no files, no name');
  const [twice] = filesOf([['TWICE.OZW', example]]);
  for (const n of [5, 6]) {
    await (await tab.page.$('#file')).uploadFile(twice);
    await done(tab, n);
  }
  assert.equal(await text(tab, `${card(6)} .renamed`),
    'TWICE.OZW is the same file as a card above, converted alike: its files are there.');
  assert.equal(await text(tab, '#announce'), 'TWICE.OZW is the same file as a card above, converted alike: its files are there.');
  assert.equal(await tab.page.$$eval(`${card(6)} .download:not([hidden])`, (as) => as.length), 0);
  assert.equal(await text(tab, '#download-all'), 'Download all (6 files)', 'each file once');
  // Two cards of one name, and a new code page that redoes both.
  const termine = (text) => Buffer.from(`20240108,"9:00","9:30","8:45","${text}","Y"\r\n`, 'latin1');
  await choose(tab, [['TERMINE.OZW', termine('Caf\x82')]]);
  await choose(tab, [['TERMINE.OZW', termine('R\x81ckruf')]]);
  await tab.page.select('#codepage', '850');
  await done(tab, 8);
  const labels = await tab.page.$$eval('#jobs .table:not([hidden])', (ts) => ts.map((t) => t.getAttribute('aria-label')));
  assert.equal(new Set(labels).size, labels.length, 'no two tables alike');
  for (const label of labels) assert.doesNotMatch(label, /export \d/);
  assert.ok(labels.includes('The first appointments of TERMINE.OZW'));
  assert.ok(labels.includes('The first appointments of TERMINE.OZW, as TERMINE (2)'));
  assert.deepEqual(await accessibility(tab), [], 'the page with these cards');
  await tab.context.close();
});

test('each code page gives the native calendar, and the fallback to 437 is said', async () => {
  const bytes = Buffer.from('20240108,"9:00","9:30","8:45","Caf\x82 \xe9t\xe9 \x9c\x80","Y"\r\n', 'latin1');
  const tab = await open();
  let k = 0;
  for (const codePage of ['', '437', '850', '1252', 'utf-8']) {
    await choose(tab, [['accents.ozw', bytes]], codePage);
    k = (await tab.page.$$eval('#jobs > li', (lis) => lis.length));
    // The same name again, while its first card is there, is told apart.
    await expectNative(tab, k, 'accents.ozw', bytes, codePage, k === 1 ? 'accents' : `accents (${k})`);
    const note = await text(tab, `${card(k)} .code-page-note`);
    if (codePage === '') assert.match(note, /^The texts are not UTF-8, so the calendar reads them as code page 437/);
    else assert.match(note, new RegExp(`^The calendar reads the texts as ${codePage === 'utf-8' ? 'UTF-8' :
      `code page ${codePage}`}.*, as chosen above\\.`), `code page '${codePage}'`);
  }
  // UTF-8 texts, and bytes that are not UTF-8 only where the programs do
  // not read (a skipped line, past a 0x1A): the calendar is UTF-8, no note.
  const utf8 = Buffer.from(' skipped \xe9\r\n20240108,"9:00","9:30","8:45","Caf\xc3\xa9","Y"\r\n\x1a\xe9', 'latin1');
  await choose(tab, [['utf8.ozw', utf8]]);
  const { ics } = await expectNative(tab, k + 1, 'utf8.ozw', utf8);
  assert.ok(ics.output.toString('utf8').includes('SUMMARY:Caf\u00e9'));
  assert.equal(await text(tab, `${card(k + 1)} .code-page-note`), 'The calendar reads the texts as UTF-8: every text is UTF-8.');
  // A stray byte where the calendar reads no text: the program read the
  // texts as UTF-8, and the card says so.
  const stray = Buffer.from('20240108,"9:00\xe9","9:30","8:45","Treffen @Z\xc3\xbcrich","Y"\r\n', 'latin1');
  await choose(tab, [['stray.ozw', stray]]);
  await expectNative(tab, k + 2, 'stray.ozw', stray);
  assert.equal(await text(tab, `${card(k + 2)} .code-page-note`), 'The calendar reads the texts as UTF-8: every text is UTF-8.');
  await tab.context.close();
  // The choice is kept for the next visit, and each card says so.
  const again = await open();
  await again.page.select('#codepage', '850');
  await again.page.reload();
  assert.equal(await again.page.$eval('#codepage', (e) => e.value), '850');
  const munich = Buffer.from('20240108,"9:00","9:30","8:45","Caf\xc3\xa9 in M\xc3\xbcnchen @M\xc3\xbcnchen","Y"\r\n', 'latin1');
  await (await again.page.$('#file')).uploadFile(...filesOf([['munich.ozw', munich]]));
  await done(again, 1);
  await expectNative(again, 1, 'munich.ozw', munich, '850');
  assert.match(await text(again, `${card(1)} .code-page-note`), /code page 850 .*, a choice kept from an earlier visit\./);
  await again.page.select('#codepage', '');
  await again.context.close();
});

test('three exports at once, dropped beside the zone, give three results, each right', async () => {
  const faulty = Buffer.from('19960527,"9:30"\r\n', 'latin1');
  const second = Buffer.from('20240301,"9:00","9:30","8:45","Second file @Room2","Y"\r\n', 'latin1');
  const tab = await open();
  const named = [['first.ozw', example], ['faulty.ozw', faulty], ['second.ozw', second]];
  // A drop on the page's heading, not on the zone: a page that ignored it
  // would be replaced by the file in a windowed browser.
  await tab.page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const [name, bytes] of files) transfer.items.add(new File([new Uint8Array(bytes)], name));
    const target = document.querySelector('h1');
    for (const type of ['dragenter', 'dragover', 'drop'])
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, named.map(([name, bytes]) => [name, [...bytes]]));
  await done(tab, 3);
  for (const [k, [name, bytes]] of named.entries()) await expectNative(tab, k + 1, name, bytes);
  assert.equal(await text(tab, `${card(3)} .count`), '1 appointment in second.ozw.');
  assert.ok(await visible(tab, '#download-all'));
  assert.equal(await text(tab, '#download-all'), 'Download all (4 files)');
  // Two clicks give each file once.
  for (const f of readdirSync(tab.downloads)) rmSync(join(tab.downloads, f));
  await tab.page.evaluate(() => {
    document.getElementById('download-all').click();
    document.getElementById('download-all').click();
  });
  for (let i = 0; i < 100 && readdirSync(tab.downloads).filter((f) => !/\.(part|crdownload)$/.test(f)).length < 4; i++)
    await sleep(100);
  await sleep(1000);
  assert.deepEqual(readdirSync(tab.downloads).sort(), ['first.csv', 'first.ics', 'second.csv', 'second.ics']);
  await tab.context.close();
});

test('a batch: Download all waits for it, names are told apart, one summary is said, a card can be removed', async () => {
  const tab = await open();
  const faulty = Buffer.from('19960527,"9:30"\r\n', 'latin1');
  // Two exports of one name, from two folders: other bytes, other files.
  const other = Buffer.concat([example, example]);
  const named = Array.from({ length: 20 }, (_, i) => [i === 0 || i === 1 ? 'EXPORT.OZW' : `e${i}.ozw`,
    i === 5 || i === 9 ? faulty : i === 1 ? other : example]);
  // Under way, the button is there but off: looked at each time the page
  // changes, since a small batch may be done before a test could look.
  await tab.page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      window.seen.push({
        shown: document.querySelectorAll('.download:not([hidden])').length,
        off: document.querySelector('#download-all').disabled,
      });
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await (await tab.page.$('#file')).uploadFile(...filesOf(named));
  await done(tab, 20);
  assert.equal(await tab.page.$eval('#download-all', (b) => b.disabled), false);
  const seen = await tab.page.evaluate(() => window.seen);
  const underWay = seen.filter((s) => s.shown < 18 * 2);
  assert.ok(underWay.some((s) => s.shown >= 2), 'some files were ready while others converted');
  assert.deepEqual(underWay.filter((s) => !s.off), [], 'off while the batch converts');
  assert.equal(await text(tab, '#announce'), '20 exports: 18 converted, 2 could not be.');
  // Two exports of one name from two folders: their files are told apart.
  await expectNative(tab, 1, 'EXPORT.OZW', example);
  await expectNative(tab, 2, 'EXPORT.OZW', other, '', 'EXPORT (2)');
  assert.ok(await visible(tab, `${card(2)} .renamed`));
  assert.match(await text(tab, `${card(2)} .renamed`), /named EXPORT \(2\)/);
  // The help is still where people look first, not below twenty cards.
  assert.ok(await tab.page.$eval('.help', (e) => e.getBoundingClientRect().top + scrollY < innerHeight));
  // Removed, a card lets its files go, and the keyboard's place moves on.
  const hrefs = await tab.page.$$eval(`${card(3)} .download`, (as) => as.map((a) => a.href));
  await tab.page.evaluate(() => {
    window.revoked = [];
    const revoke = URL.revokeObjectURL;
    URL.revokeObjectURL = (url) => {
      window.revoked.push(url);
      revoke(url);
    };
  });
  await tab.page.click(`${card(3)} .remove`);
  assert.equal(await tab.page.$$eval('#jobs > li', (lis) => lis.length), 19);
  assert.deepEqual((await tab.page.evaluate(() => window.revoked)).sort(), hrefs.sort());
  assert.equal(await tab.page.evaluate(() => document.activeElement.textContent), 'e3.ozw');
  assert.equal(await text(tab, '#download-all'), `Download all (${(18 - 1) * 2} files)`);
  assert.deepEqual(await accessibility(tab), [], 'the page with twenty cards');
  await tab.context.close();
});

test('a file that can no longer be read is said in plain words', async () => {
  const bytes = execFileSync(generate, ['100000'], { maxBuffer: 1 << 30 });
  const tab = await open();
  const [big, gone] = filesOf([['big.ozw', bytes], ['gone.ozw', example]]);
  await (await tab.page.$('#file')).uploadFile(big, gone);
  // Removed while the export before it converts.
  rmSync(gone);
  await done(tab, 2);
  assert.equal(await text(tab, `${card(2)} .csv-fault .fault-lead`),
    'gone.ozw could not be read: it was moved or changed after it was chosen. Choose it again.');
  assert.doesNotMatch(await text(tab, card(2)), /network|stream/i);
  assert.equal(await visible(tab, `${card(2)} .csv-fault .said`), false);
  await tab.context.close();
});

test('a byte-order mark: the calendar skips it, the CSV\'s fault says why', async () => {
  const bytes = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(
    '20240108,"9:00","9:30","8:45","Caf\xc3\xa9 @M\xc3\xbcnchen","Y"\r\n', 'latin1')]);
  const tab = await open();
  await choose(tab, [['marked.ozw', bytes]]);
  const { csv, ics } = await expectNative(tab, 1, 'marked.ozw', bytes);
  assert.notEqual(csv.status, 0);
  assert.equal(ics.status, 0);
  assert.match(await text(tab, `${card(1)} .csv-fault .fault-lead`), /byte-order mark.*The calendar skips it\.$/);
  assert.match(await text(tab, `${card(1)} .code-page-note`), /as UTF-8, as the byte-order mark/);
  assert.equal(await text(tab, `${card(1)} .count`), '1 appointment in marked.ozw.');
  await tab.context.close();
});

test('a new code page redoes every card whose calendar it changes, and each says which it read', async () => {
  const cp850 = Buffer.from('20240108,"9:00","9:30","8:45","K\x9bbenhavn @K\x9bbenhavn","Y"\r\n', 'latin1');
  const ascii = Buffer.from('20240108,"9:00","9:30","8:45","Plain @Room","Y"\r\n', 'latin1');
  const big = Buffer.concat([execFileSync(generate, ['100000'], { maxBuffer: 1 << 30 }), cp850]);
  const tab = await open();
  await choose(tab, [['one.ozw', cp850], ['two.ozw', cp850], ['plain.ozw', ascii]]);
  const plainCard = await tab.page.$(card(3));
  // And one under way when the choice changes.
  await (await tab.page.$('#file')).uploadFile(...filesOf([['big.ozw', big]]));
  await tab.page.waitForFunction(() => document.querySelectorAll('#jobs .status:not([hidden])').length > 0);
  await tab.page.select('#codepage', '850');
  await done(tab, 4);
  for (const [k, name, bytes] of [[1, 'one.ozw', cp850], [2, 'two.ozw', cp850], [4, 'big.ozw', big]]) {
    await expectNative(tab, k, name, bytes, '850');
    assert.match(await text(tab, `${card(k)} .code-page-note`), /code page 850/, name);
  }
  assert.ok(await plainCard.evaluate((e) => e.isConnected), 'the plain card is kept, not redone');
  await tab.page.select('#codepage', '');
  await tab.context.close();
});

test('a 100,000-line export converts with progress shown; Cancel stops another and the page goes on', async () => {
  const bytes = execFileSync(generate, ['100000'], { maxBuffer: 1 << 30 });
  const tab = await open();
  await (await tab.page.$('#file')).uploadFile(...filesOf([['big.ozw', bytes]]));
  // While the workers convert, the page still answers: the stage they
  // report comes back before the conversion ends.
  // One bar, which only ever goes forward, under one stage's words.
  await tab.page.evaluate(() => {
    window.bar = [];
    new MutationObserver(() => {
      const p = document.querySelector('#jobs progress');
      window.bar.push([p.value, document.querySelector('#jobs .stage').textContent]);
    }).observe(document.querySelector('#jobs'), { subtree: true, attributes: true, childList: true, characterData: true });
  });
  const seen = new Set();
  for (;;) {
    const state = await tab.page.evaluate(() => ({
      hidden: document.querySelector('#jobs .status').hidden,
      percent: document.querySelector('#jobs progress').value,
    }));
    if (state.hidden) break;
    if (state.percent > 0 && state.percent < 100) seen.add(state.percent);
  }
  assert.ok(seen.size > 0, 'a conversion under way was seen with its progress');
  const bar = await tab.page.evaluate(() => window.bar);
  for (let i = 1; i < bar.length; i++) assert.ok(bar[i][0] >= bar[i - 1][0], `the bar went from ${bar[i - 1][0]} to ${bar[i][0]}`);
  assert.deepEqual([...new Set(bar.map(([, stage]) => stage))], ['Converting big.ozw']);
  await expectNative(tab, 1, 'big.ozw', bytes);
  assert.equal(await text(tab, `${card(1)} .count`), '100,000 appointments in big.ozw.');
  // The same export again and the example after it; the first is
  // cancelled once it is under way, the second then converts.
  await tab.page.evaluate(() => document.getElementById('file').addEventListener('change', () => {
    const card = document.querySelector('#jobs > li:nth-child(2)');
    if (card.querySelector('.status').hidden) throw new Error('not under way');
    if (card.querySelector('.cancel').getAttribute('aria-label') !== 'Cancel again.ozw') throw new Error('unnamed');
    card.querySelector('.cancel').click();
  }, { once: true }));
  await (await tab.page.$('#file')).uploadFile(...filesOf([['again.ozw', bytes], ['EXPORT.OZW', example]]));
  await done(tab, 3);
  assert.equal(await text(tab, `${card(2)} .count`), 'again.ozw was not converted: cancelled.');
  // The Cancel button went: the keyboard's place is the card's result.
  assert.equal(await tab.page.evaluate(() => document.activeElement.textContent), 'again.ozw was not converted: cancelled.');
  assert.equal(await visible(tab, `${card(2)} .csv-link`), false);
  await expectNative(tab, 3, 'EXPORT.OZW', example);
  await tab.context.close();
});

test('a phone: nothing wider than the screen, the table scrolls in its box, touch-sized controls', async () => {
  const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
  // Firefox over BiDi takes the size, not the phone's screen; its taps
  // are touches all the same.
  const tab = await open(pageUrl, engine === 'firefox' ? { width: 390, height: 844 } : phone);
  // A name of one long word, said in the card and in the live region.
  const long = `${'AppointmentsOfTheWholeDepartment'.repeat(4)}2024.OZW`;
  const broken = Buffer.concat([example, Buffer.from('garbage\r\n')]);
  await choose(tab, [['EXPORT.OZW', example], [long, example], ['BROKEN.OZW', broken]]);
  const layout = await tab.page.evaluate(() => {
    const table = document.querySelector('#jobs .table');
    const dates = [...document.querySelectorAll('#jobs tbody td:first-child')];
    return {
      // A phone zooms out a page wider than its screen, and its window
      // then reports the page's width: the screen is the viewport set.
      page: document.documentElement.scrollWidth,
      screen: 390,
      box: table.getBoundingClientRect().right,
      scrolls: table.scrollWidth > table.clientWidth,
      dateLines: Math.max(...dates.map((td) => {
        const range = document.createRange();
        range.selectNodeContents(td);
        return range.getClientRects().length;
      })),
      // A location is one word: its letters stay on one line.
      placeLines: Math.max(...[...document.querySelectorAll('#jobs tbody td:nth-child(5)')].map((td) => {
        const range = document.createRange();
        range.selectNodeContents(td);
        return range.getClientRects().length;
      })),
      select: document.getElementById('codepage').getBoundingClientRect().height,
      // Each summary that opens more: the help, a fault's own words.
      summaries: [...document.querySelectorAll('summary')].filter((s) => s.checkVisibility())
        .map((s) => s.getBoundingClientRect().height),
      cancel: document.querySelector('.cancel').offsetHeight,
    };
  });
  assert.ok(layout.page <= layout.screen, `the page is ${layout.page} px wide on a ${layout.screen} px screen`);
  assert.ok(layout.box <= layout.screen, 'the table\'s box ends within the screen');
  assert.ok(layout.scrolls, 'the table scrolls sideways within its box');
  assert.ok(layout.dateLines <= 1, 'a date stays on one line');
  assert.ok(layout.placeLines <= 1, 'a location stays on one line');
  assert.ok(layout.select >= 44, `the code page's control is ${layout.select} px tall`);
  assert.ok(layout.summaries.length >= 2 && layout.summaries.every((h) => h >= 44),
    `the summaries are ${layout.summaries.join(', ')} px tall`);
  await expectNative(tab, 1, 'EXPORT.OZW', example);
  // A tap, as a finger gives it: the help opens.
  const help = await tab.page.$('.help summary');
  await help.scrollIntoView();
  const box = await help.boundingBox();
  await tab.page.evaluate(() => {
    window.pointers = [];
    addEventListener('pointerdown', (e) => window.pointers.push(e.pointerType), true);
  });
  await tab.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await tab.page.waitForFunction(() => document.querySelector('.help').open, { timeout: 5000 });
  assert.deepEqual(await tab.page.evaluate(() => window.pointers), ['touch'], 'the tap is a touch');
  assert.deepEqual(await accessibility(tab), [], 'the page on a phone');
  await tab.context.close();
});

// The page with its largest file made small, so that an export of a few
// dozen lines crosses it: each output comes as several files, each whole,
// which together hold the native bytes.
test('an output beyond the largest file comes as several whole files, together the native bytes', async () => {
  const limit = 'const FILE_LIMIT = 1024 * 1024 * 1024;';
  const html = readFileSync(pagePath, 'utf8');
  assert.ok(html.includes(limit), 'the page has its largest file');
  const small = join(mkdtempSync(join(work, 'small-')), 'plovex.html');
  writeFileSync(small, html.replace(limit, 'const FILE_LIMIT = 2000;'));
  // One event larger than a file: it is a file of its own, still whole.
  const long = Buffer.from(`20240109,"9:00","10:00","8:45","${'Long note '.repeat(90)}@Room","Y"\r\n`);
  const bytes = Buffer.concat([example, long, example]);
  const tab = await open(pathToFileURL(small).href);
  await choose(tab, [['split.ozw', bytes]]);
  const csv = native(plovex, bytes), ics = native(plovexIcs, bytes);
  const csvCount = await tab.page.$$eval(`${card(1)} .csv-link`, (links) => links.length);
  const icsCount = await tab.page.$$eval(`${card(1)} .ics-link`, (links) => links.length);
  assert.ok(csvCount >= 3 && icsCount >= 5, `${csvCount} CSV files and ${icsCount} calendars`);
  assert.match(await text(tab, `${card(1)} .ics-parts`), new RegExp(`comes in ${icsCount} files`));
  assert.deepEqual(await tab.page.$$eval(`${card(1)} .ics-link .kind`, (kinds) => kinds.map((k) => k.textContent)),
    Array.from({ length: icsCount }, (_, i) =>
      `Download the calendar file, for today's calendars, file ${i + 1} of ${icsCount}`));
  const files = [];
  for (let k = 1; k <= csvCount + icsCount; k++)
    files.push(await download(tab, `${card(1)} .downloads a:nth-of-type(${k})`));
  const [icsFiles, csvFiles] = [files.slice(0, icsCount), files.slice(icsCount)];
  assert.deepEqual(files.map((f) => f.name), [...icsFiles.map((_, i) => `split-${i + 1}.ics`),
    ...csvFiles.map((_, i) => `split-${i + 1}.csv`)]);
  assert.ok(Buffer.concat(csvFiles.map((f) => f.bytes)).equals(csv.output), 'the CSV files are the native bytes');
  for (const f of csvFiles) assert.match(f.bytes.toString('latin1'), /^("[^\r\n]*\r\n)+$/, `${f.name}: whole lines`);
  const text_ = (b) => withoutStamps(b);
  const [head, tail] = [text_(ics.output).split('BEGIN:VEVENT')[0], 'END:VCALENDAR\r\n'];
  let events = '';
  for (const f of icsFiles) {
    const t = text_(f.bytes);
    assert.ok(t.startsWith(head + 'BEGIN:VEVENT\r\n') && t.endsWith(`END:VEVENT\r\n${tail}`), `${f.name}: whole`);
    assert.ok(f.bytes.length <= 2000 || t.split('BEGIN:VEVENT').length === 2, `${f.name}: one event if over`);
    const parsed = new ICAL.Component(ICAL.parse(f.bytes.toString('utf8')));
    assert.ok(parsed.getAllSubcomponents('vevent').length > 0, `${f.name}: events`);
    events += t.slice(head.length, t.length - tail.length);
  }
  assert.equal(head + events + tail, text_(ics.output), 'the calendars hold the native events, in order');
  assert.deepEqual(await accessibility(tab), [], 'the page with files in parts');
  await tab.context.close();
});

// Years of appointments: a calendar larger than Google Calendar takes is
// offered also in its files, each as plovex-ics --max-size 1000000
// --max-events 1000 writes it; a zone chosen redoes the card, which says
// it, and gives plovex-ics --zone's bytes; the choice is kept.
test('a calendar too large for Google Calendar comes in its files too; a zone gives the native calendar in UTC', async () => {
  const bytes = execFileSync(generate, ['20000'], { maxBuffer: 1 << 30 });
  const dir = mkdtempSync(join(work, 'google-'));
  writeFileSync(join(dir, 'in.ozw'), bytes);
  execFileSync(plovexIcs, ['--max-size', '1000000', '--max-events', '1000', 'in.ozw', 'cal.ics'],
    { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  const expected = readdirSync(dir).filter((f) => /^cal-\d+\.ics$/.test(f)).sort();
  assert.ok(expected.length >= 7, `${expected.length} native files`);
  const tab = await open();
  await choose(tab, [['years.ozw', bytes]]);
  assert.equal(await text(tab, `${card(1)} .import-summary`), `In ${expected.length} files for Google Calendar`);
  await tab.page.click(`${card(1)} .import-summary`);
  await tab.page.waitForFunction((at) => document.querySelectorAll(`${at} .import-ics-link`).length > 1, {}, card(1));
  const links = await tab.page.$$eval(`${card(1)} .import-ics-link`, (all) => all.filter((a) => !a.hidden).length);
  assert.equal(links, expected.length, 'as many files as plovex-ics makes');
  assert.match(await text(tab, `${card(1)} .import-ics-parts`), new RegExp(`comes in ${expected.length} files`));
  for (let i = 0; i < links; i++) {
    const got = await download(tab, `${card(1)} .import-files a:nth-of-type(${i + 1})`);
    const width = String(links).length;
    assert.equal(got.name, `years (Google)-${String(i + 1).padStart(width, '0')}.ics`);
    assert.ok(got.bytes.length <= 1000000, `${got.name}: ${got.bytes.length} bytes`);
    assert.ok(withoutStamps(got.bytes).split('BEGIN:VEVENT').length - 1 <= 1000, `${got.name}: at most 1,000 events`);
    assert.equal(withoutStamps(got.bytes), withoutStamps(readFileSync(join(dir, expected[i]))), got.name);
  }
  assert.equal(await text(tab, '#download-all'), 'Download all (2 files)', 'the files for Google are not downloaded again');
  const own = await tab.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  const second = await tab.page.$eval('#zone', (z) => z.options[1].value);
  if (own !== 'UTC' && own !== 'Etc/UTC') assert.equal(second, own, 'this computer\'s zone first');
  await tab.page.select('#zone', 'Europe/Berlin');
  await done(tab, 1);
  const zoned = native(plovexIcs, example, ['--zone', 'Europe/Berlin']);
  await choose(tab, [['example.ozw', example]]);
  const got = await download(tab, `${card(2)} .ics-link`);
  assert.equal(withoutStamps(got.bytes), withoutStamps(zoned.output), 'the calendar in UTC is the native bytes');
  assert.match(await text(tab, `${card(2)} .code-page-note`), /in UTC, each by the rules Europe\/Berlin had on its date/);
  const redone = await download(tab, `${card(1)} .ics-link`);
  assert.equal(withoutStamps(redone.bytes), withoutStamps(native(plovexIcs, bytes, ['--zone', 'Europe/Berlin']).output),
    'the card already there is redone in the zone');
  await tab.page.reload();
  assert.equal(await tab.page.$eval('#zone', (z) => z.value), 'Europe/Berlin', 'the choice is kept');
  await choose(tab, [['example.ozw', example]]);
  assert.match(await text(tab, `${card(1)} .code-page-note`), /Europe\/Berlin had on its date, as chosen above, a choice kept/);
  await tab.page.select('#zone', '');
  await tab.context.close();
});

test('ical.js reads the calendar, its whole day as an all-day event', () => {
  const ics = native(plovexIcs, example);
  const events = new ICAL.Component(ICAL.parse(ics.output.toString('utf8'))).getAllSubcomponents('vevent')
    .map((v) => new ICAL.Event(v));
  assert.equal(events.length, 24);
  const allDay = events.filter((e) => e.startDate.isDate).map((e) => [e.summary, e.startDate.toString(),
    e.endDate.toString()]);
  assert.deepEqual(allDay, [['Office closed (holiday)', '2024-02-01', '2024-02-02']]);
});

test('served over http, the page converts and asks for nothing but itself', async () => {
  const html = readFileSync(pagePath);
  const server = createServer((req, res) => {
    res.writeHead(req.url === '/' ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(req.url === '/' ? html : '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    const tab = await open(url);
    await choose(tab, [['EXPORT.OZW', example]]);
    await expectNative(tab, 1, 'EXPORT.OZW', example);
    await tab.context.close();
  } finally {
    server.close();
  }
  const http = requests.filter((r) => r.startsWith('http'));
  assert.deepEqual([...new Set(http)], [url]);
});

test('no request leaves the page, and nothing went wrong in it', () => {
  const outside = requests.filter((r) => !r.startsWith('file:') && !r.startsWith('blob:') && !r.startsWith('data:') &&
    !/^http:\/\/127\.0\.0\.1:\d+\/$/.test(r));
  assert.deepEqual(outside, []);
  assert.deepEqual(problems, []);
});

// Whether two files of any size hold the same bytes, but where `stamps`
// lets their DTSTAMP values differ (the clock's): read side by side in
// blocks that end at a line's end, so that no stamp is cut.
function sameFiles(a, b, stamps) {
  if (statSync(a).size !== statSync(b).size) return false;
  const [fa, fb] = [openSync(a, 'r'), openSync(b, 'r')];
  const [ba, bb] = [Buffer.alloc(1 << 24), Buffer.alloc(1 << 24)];
  const unstamped = (buffer, n) => buffer.toString('latin1', 0, n).replace(/^DTSTAMP:[^\r]*/gm, 'DTSTAMP:');
  try {
    for (let at = 0; ; ) {
      const read = readSync(fa, ba, 0, ba.length, at);
      if (readSync(fb, bb, 0, bb.length, at) !== read) return false;
      if (read === 0) return true;
      const end = read < ba.length ? read : ba.lastIndexOf(0x0a, read - 1) + 1;
      if (end <= 0) return false;
      if (!ba.subarray(0, end).equals(bb.subarray(0, end)) && (!stamps || unstamped(ba, end) !== unstamped(bb, end)))
        return false;
      at += end;
    }
  } finally {
    closeSync(fa);
    closeSync(fb);
  }
}

// Appends a file to another, where it is a calendar's part without its
// head (what comes before its first event) or its END:VCALENDAR line.
function appendPart(from, to, { head, end }) {
  const [fin, fout] = [openSync(from, 'r'), openSync(to, 'a')];
  const buffer = Buffer.alloc(1 << 24);
  try {
    let at = 0;
    const stop = statSync(from).size - (end ? 'END:VCALENDAR\r\n'.length : 0);
    if (head) at = buffer.subarray(0, readSync(fin, buffer, 0, 1 << 16, 0)).indexOf('BEGIN:VEVENT\r\n');
    assert.ok(at >= 0, `${from}: an event`);
    while (at < stop) {
      const n = readSync(fin, buffer, 0, Math.min(buffer.length, stop - at), at);
      writeSync(fout, buffer, 0, n);
      at += n;
    }
  } finally {
    closeSync(fin);
    closeSync(fout);
  }
}

// Opt-in, for its size: PLOVEX_PAGE_LINES=15000000 makes an export of
// about 1 GB, whose calendar is 3.7 GB.
const largeLines = Number(process.env.PLOVEX_PAGE_LINES || 0);
test('an export of the size asked gives both files, each the native bytes', {
  skip: !largeLines && 'opt-in: PLOVEX_PAGE_LINES=15000000 for a 1 GB export', timeout: 30 * 60000,
}, async () => {
  const input = join(mkdtempSync(join(work, 'in-')), 'large.ozw');
  execFileSync('sh', ['-c', `"$0" "$1" >"$2"`, generate, String(largeLines), input]);
  const tab = await open(pageUrl, undefined, { profile: true });
  const started = Date.now();
  await (await tab.page.$('#file')).uploadFile(input);
  await tab.page.waitForFunction(() => document.querySelector('#jobs .status').hidden, { timeout: 30 * 60000,
    polling: 1000 });
  const seconds = (Date.now() - started) / 1000;
  console.log(`# ${engine}: ${statSync(input).size} bytes converted in ${seconds} s`);
  assert.equal(await text(tab, `${card(1)} .count`), `${new Intl.NumberFormat('en').format(largeLines)} appointments in large.ozw.`);
  const bytes = readFileSync(input);
  // Each output in files of at most 1 GiB, which together are the native
  // bytes: a calendar's files joined again without the heads and ends
  // between them.
  let k = 0;
  for (const [link, program, stamps] of [['.ics-link', plovexIcs, true], ['.csv-link', plovex, false]]) {
    const expected = native(program, bytes);
    const joined = join(mkdtempSync(join(work, 'joined-')), 'all');
    const count = await tab.page.$$eval(`${card(1)} ${link}`, (links) => links.length);
    assert.ok(await visible(tab, `${card(1)} ${link}`), await text(tab, card(1)));
    for (let i = 0; i < count; i++) {
      const got = await download(tab, `${card(1)} .downloads a:nth-of-type(${++k})`, { large: true });
      assert.ok(statSync(got.path).size <= 2 ** 30, `${got.name}: at most 1 GiB`);
      appendPart(got.path, joined, { head: stamps && i > 0, end: stamps && i + 1 < count });
      rmSync(got.path);
    }
    console.log(`# ${engine}: ${link} in ${count} files`);
    assert.ok(sameFiles(joined, expected.path, stamps), `${link}: the native bytes`);
    rmSync(joined);
    rmSync(expected.path);
  }
  await (tab.context === browser.defaultBrowserContext() ? tab.page.close() : tab.context.close());
});

// Opt-in, for its size: PLOVEX_PAGE_FAULT_LINES=8400000 makes an export of
// about 600 MB whose last line is faulty; the card names that line.
const faultLines = Number(process.env.PLOVEX_PAGE_FAULT_LINES || 0);
test('a fault on the last line of an export of the size asked is given its line', {
  skip: !faultLines && 'opt-in: PLOVEX_PAGE_FAULT_LINES=8400000 for a 600 MB export', timeout: 30 * 60000,
}, async () => {
  const input = join(mkdtempSync(join(work, 'in-')), 'faulty.ozw');
  execFileSync('sh', ['-c', `"$0" "$1" >"$2" && printf '20240117,"11:00",\\r\\n' >>"$2"`, generate, String(faultLines),
    input]);
  const tab = await open(pageUrl, undefined, { profile: true });
  const started = Date.now();
  await (await tab.page.$('#file')).uploadFile(input);
  await tab.page.waitForFunction(() => document.querySelector('#jobs .status').hidden, { timeout: 30 * 60000,
    polling: 1000 });
  console.log(`# ${engine}: ${statSync(input).size} bytes, its fault found in ${(Date.now() - started) / 1000} s`);
  assert.equal(await text(tab, `${card(1)} .csv-fault .fault-lead`),
    `Neither file could be made. The fault is on line ${new Intl.NumberFormat('en').format(faultLines + 1)} of the file.`);
  assert.match(await text(tab, `${card(1)} .csv-fault .message`), /^Syntax error/);
  rmSync(input);
  await (tab.context === browser.defaultBrowserContext() ? tab.page.close() : tab.context.close());
});

// Not a timed check: the main thread's longest task, with the conversion
// in the workers, stays far under what a user would feel.
test('the main thread stays free while a million-line export converts', {
  skip: (engine !== 'chromium' && 'Firefox has no long-task timing') ||
    (!process.env.PLOVEX_PAGE_TIMING && 'the release build\'s tests look at timing (PLOVEX_PAGE_TIMING=1)'),
}, async () => {
  const input = join(mkdtempSync(join(work, 'in-')), 'million.ozw');
  writeFileSync(input, execFileSync(generate, ['1000000'], { maxBuffer: 1 << 30 }));
  const tab = await open();
  await tab.page.evaluate(() => {
    window.longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longest = Math.max(window.longest, entry.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  await (await tab.page.$('#file')).uploadFile(input);
  await done(tab, 1);
  assert.equal(await text(tab, `${card(1)} .count`), '1,000,000 appointments in million.ozw.');
  const longest = await tab.page.evaluate(() => window.longest);
  assert.ok(longest < 100, `a task of ${longest} ms on the main thread`);
  await tab.context.close();
});

