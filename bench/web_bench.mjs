// Times the page against the native programs on one generated export: the
// page from choosing the file to both downloads offered, in Debian's
// chromium and firefox-esr, headless; plovex and plovex-ics as processes,
// one after the other. Each is run three times; the medians are printed.
//   node bench/web_bench.mjs PAGE PLOVEX PLOVEX_ICS PLOVEX_GENERATE LINES
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(resolve('tests/web/package.json'));
const puppeteer = require('puppeteer-core');
const [page, plovex, ics, generate, lines = '1000000'] = process.argv.slice(2).map((a, i) => (i < 4 ? resolve(a) : a));
const work = mkdtempSync(join(tmpdir(), 'plovex-web-bench-'));
const input = join(work, 'export.ozw');
writeFileSync(input, execFileSync(generate, [lines], { maxBuffer: 2 ** 31 }));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const seconds = (f) => {
  const start = process.hrtime.bigint();
  f();
  return Number(process.hrtime.bigint() - start) / 1e9;
};
const found = (command) => {
  try {
    return execFileSync('sh', ['-c', `command -v ${command}`]).toString().trim();
  } catch {
    return '';
  }
};

const runs = 3;
const csv = median(Array.from({ length: runs }, () => seconds(() => execFileSync(plovex, [input, join(work, 'out.csv')]))));
const cal = median(Array.from({ length: runs }, () => seconds(() => execFileSync(ics, [input, join(work, 'out.ics')]))));
const both = csv + cal;

const engines = [
  ['chromium', process.env.CHROMIUM || found('chromium'), {
    browser: 'chrome',
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-sandbox'],  // as in the page's tests: user namespaces may be refused
  }],
  ['firefox', process.env.FIREFOX || found('firefox-esr'), { browser: 'firefox' }],
];
const results = [];
for (const [name, executablePath, options] of engines) {
  if (!executablePath) {
    console.log(`${name}: not installed, not timed`);
    continue;
  }
  const browser = await puppeteer.launch({ ...options, executablePath, headless: true });
  const times = [];
  for (let i = 0; i < runs; i++) {
    const tab = await browser.newPage();
    await tab.goto(pathToFileURL(page).href);
    const start = process.hrtime.bigint();
    await (await tab.$('#file')).uploadFile(input);
    await tab.waitForSelector('#jobs .ics-link:not([hidden])', { timeout: 600000 });
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
    await tab.close();
  }
  await browser.close();
  results.push([name, median(times)]);
}
const inputMb = statSync(input).size / 1e6;
rmSync(work, { recursive: true, force: true });
const row = (cells) => console.log(cells.map((c) => String(c).padStart(12)).join(''));
row(['lines', 'input MB', 'plovex s', 'ics s', 'both s', 'engine', 'page s', 'page/both']);
for (const [name, web] of results)
  row([lines, inputMb.toFixed(1), csv.toFixed(3), cal.toFixed(3), both.toFixed(3), name, web.toFixed(3),
    (web / both).toFixed(2)]);
console.log(`The page (${statSync(page).size} bytes) from choosing the file to both downloads offered; ` +
  `the programs one after the other; medians of ${runs}.`);
