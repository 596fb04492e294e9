// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core; ical.js reads the calendar back. Every download must hold the native programs' bytes
// (plovex-ics's DTSTAMP lines aside, which are the clock's), every fault
// the native message, and no request may leave the page.
//   node page_test.mjs PAGE PLOVEX PLOVEX_ICS PLOVEX_GENERATE SOURCE_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import ICAL from 'ical.js';
import { chromium } from 'playwright-core';

const [pagePath, plovex, plovexIcs, generate, source] = process.argv.slice(2).map((p) => resolve(p));
const work = mkdtempSync(join(tmpdir(), 'plovex-page-'));
const pageUrl = pathToFileURL(pagePath).href;

// Each run of the native programs on the same bytes: status, message
// (its CR LF as the page shows it), output.
function native(program, bytes, options = []) {
  const dir = mkdtempSync(join(work, 'native-'));
  writeFileSync(join(dir, 'in.ozw'), bytes);
  const out = join(dir, 'out');
  try {
    execFileSync(program, [...options, 'in.ozw', out], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    return { status: 0, output: readFileSync(out) };
  } catch (e) {
    const message = e.stderr.toString('utf8').replace(/\r?\n$/, '').replace(/\r\n/g, '\n');
    return { status: e.status, message };
  }
}

const withoutStamps = (bytes) => bytes.toString('latin1').replace(/^DTSTAMP:[^\r]*\r\n/gm, '');

let browser;
const requests = [];
const problems = [];

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

async function open(url = pageUrl) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`console: ${m.text()}`);
  });
  await page.goto(url);
  return page;
}

// Gives the page a file of these bytes, as the chooser would, and waits
// for its conversion to end.
async function convert(page, name, bytes, codePage = '') {
  await page.selectOption('#codepage', codePage);
  await page.setInputFiles('#file', { name, mimeType: 'text/plain', buffer: Buffer.from(bytes) });
  await page.waitForFunction(() => document.getElementById('status').hidden);
}

async function download(page, id) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

const visible = (page, id) => page.isVisible(`#${id}`);
const text = (page, id) => page.textContent(`#${id}`);

// What the page must show for an export: the native programs' results.
async function expectNative(page, name, bytes, codePage = '') {
  const csv = native(plovex, bytes);
  const ics = native(plovexIcs, bytes, codePage ? ['-c', codePage] : []);
  const base = name.replace(/\.[^.]*$/, '');
  assert.equal(await visible(page, 'csv-link'), csv.status === 0);
  assert.equal(await visible(page, 'ics-link'), ics.status === 0);
  if (csv.status === 0) {
    const got = await download(page, 'csv-link');
    assert.equal(got.name, `${base}.csv`);
    assert.ok(got.bytes.equals(csv.output), 'the CSV download is the native bytes');
  } else {
    assert.equal(await text(page, 'csv-fault'), csv.message);
  }
  if (ics.status === 0) {
    const got = await download(page, 'ics-link');
    assert.equal(got.name, `${base}.ics`);
    assert.equal(withoutStamps(got.bytes), withoutStamps(ics.output), 'the iCalendar download is the native bytes');
  } else if (ics.message !== csv.message) {
    assert.equal(await text(page, 'ics-fault'), ics.message);
  }
  return { csv, ics };
}

const example = readFileSync(join(source, 'examples', 'sample.ozw'));

test('the example converts into the native bytes, with its count and first appointments', async () => {
  const page = await open();
  await convert(page, 'EXPORT.OZW', example);
  await expectNative(page, 'EXPORT.OZW', example);
  assert.equal(await text(page, 'count'), '24 appointments in EXPORT.OZW.');
  const rows = await page.$$eval('#preview-body tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.equal(rows.length, 10);
  assert.deepEqual(rows[0], ['2024-01-08', '09:00', '09:30', 'Weekly planning @Board1', 'Board1', '08:45']);
  assert.deepEqual(rows[1], ['2024-01-08', '12:30', '13:30', 'Lunch\twith Ann and the new hires', '', 'none']);
  await page.context().close();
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

test('faults show the programs\' own messages and offer no file of theirs', async () => {
  const cases = [
    ['a syntax error', '19960527,"9:30","10:00","9:15","Team meeting" "Y"\r\n'],
    ['a file that is no export', '\x89PNG\r\n\x1a\n\0\0\0\rIHDR'],
    ['a year only the calendar cannot hold', '18991231,"9:30","10:00","9:15","Old","Y"\r\n'],
    ['a date that is no calendar date', '19960230,"9:30","10:00","9:15","Leap","N"\r\n'],
  ];
  const page = await open();
  for (const [name, input] of cases) {
    const bytes = Buffer.from(input, 'latin1');
    await convert(page, `${name}.ozw`, bytes);
    const { csv, ics } = await expectNative(page, `${name}.ozw`, bytes);
    assert.notEqual(ics.status, 0, name);
    assert.ok(await page.$eval('#ics-fault, #csv-fault', (e) => e.getAttribute('role')) === 'alert');
    if (csv.status === 0) assert.equal(await text(page, 'ics-fault'), ics.message, name);
  }
  await page.context().close();
});

test('each code page gives the native calendar', async () => {
  const bytes = Buffer.from('20240108,"9:00","9:30","8:45","Caf\x82 \xe9t\xe9 \x9c\x80","Y"\r\n', 'latin1');
  const page = await open();
  for (const codePage of ['', '437', '850', '1252', 'utf-8']) {
    await convert(page, 'accents.ozw', bytes, codePage);
    await expectNative(page, 'accents.ozw', bytes, codePage);
    // Left to choose, the calendar fell back to 437, and the page says so.
    assert.equal(await visible(page, 'code-page-note'), codePage === '', `code page '${codePage}'`);
  }
  // UTF-8 texts, and bytes that are not UTF-8 only where the programs do
  // not read (a skipped line, past a 0x1A): the calendar is UTF-8, no note.
  await page.context().close();
  const utf8 = Buffer.from(' skipped \xe9\r\n20240108,"9:00","9:30","8:45","Caf\xc3\xa9","Y"\r\n\x1a\xe9', 'latin1');
  const fresh = await open();
  await convert(fresh, 'utf8.ozw', utf8);
  const { ics } = await expectNative(fresh, 'utf8.ozw', utf8);
  assert.ok(ics.output.toString('utf8').includes('SUMMARY:Caf\u00e9'));
  assert.equal(await visible(fresh, 'code-page-note'), false);
  await fresh.context().close();
});

test('a 100,000-line export converts with progress shown, the page answering meanwhile', async () => {
  const bytes = execFileSync(generate, ['100000'], { maxBuffer: 1 << 30 });
  const page = await open();
  await page.setInputFiles('#file', { name: 'big.ozw', mimeType: 'text/plain', buffer: bytes });
  // While the worker converts, the page still answers: the stage it
  // reports comes back before the conversion ends.
  const seen = new Set();
  for (;;) {
    const state = await page.evaluate(() => ({
      hidden: document.getElementById('status').hidden,
      stage: document.getElementById('stage').textContent,
      percent: document.getElementById('progress').value,
    }));
    if (state.hidden) break;
    if (state.stage.startsWith('Converting') && state.percent > 0 && state.percent < 100) seen.add(state.percent);
  }
  assert.ok(seen.size > 0, 'a conversion under way was seen with its progress');
  await expectNative(page, 'big.ozw', bytes);
  assert.equal(await text(page, 'count'), '100000 appointments in big.ozw.');
  await page.context().close();
});

test('files follow one another without a reload', async () => {
  const page = await open();
  const faulty = Buffer.from('19960527,"9:30"\r\n', 'latin1');
  await convert(page, 'first.ozw', example);
  await expectNative(page, 'first.ozw', example);
  await convert(page, 'second.ozw', faulty);
  await expectNative(page, 'second.ozw', faulty);
  assert.equal(await visible(page, 'result'), false);
  await convert(page, 'third.ozw', example);
  await expectNative(page, 'third.ozw', example);
  assert.equal(await visible(page, 'csv-fault'), false);
  await page.context().close();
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
    const page = await open(url);
    await convert(page, 'EXPORT.OZW', example);
    await expectNative(page, 'EXPORT.OZW', example);
    await page.context().close();
  } finally {
    server.close();
  }
  const http = requests.filter((r) => r.startsWith('http'));
  assert.deepEqual([...new Set(http)], [url]);
});

test('no request leaves the page, and nothing went wrong in it', () => {
  const outside = requests.filter((r) => !r.startsWith('file:') && !r.startsWith('blob:') && !/^http:\/\/127\.0\.0\.1:\d+\/$/.test(r));
  assert.deepEqual(outside, []);
  assert.deepEqual(problems, []);
});
