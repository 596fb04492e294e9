// Times the page against the native programs on one generated export: the
// page from choosing the file to both downloads offered, in Debian's
// chromium, headless; plovex and plovex-ics as processes. Each is run
// three times; the medians are printed.
//   node bench/web_bench.mjs PAGE PLOVEX PLOVEX_ICS PLOVEX_GENERATE LINES
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(resolve('tests/web/package.json'));
const { chromium } = require('playwright-core');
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

const runs = 3;
const csv = median(Array.from({ length: runs }, () => seconds(() => execFileSync(plovex, [input, join(work, 'out.csv')]))));
const cal = median(Array.from({ length: runs }, () => seconds(() => execFileSync(ics, [input, join(work, 'out.ics')]))));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(),
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const times = [];
for (let i = 0; i < runs; i++) {
  const tab = await browser.newPage();
  await tab.goto(pathToFileURL(page).href);
  const start = process.hrtime.bigint();
  await tab.setInputFiles('#file', input);
  await tab.waitForSelector('#ics-link:not([hidden])', { timeout: 600000 });
  times.push(Number(process.hrtime.bigint() - start) / 1e9);
  await tab.close();
}
await browser.close();
const inputMb = statSync(input).size / 1e6;
rmSync(work, { recursive: true, force: true });
const web = median(times);
const row = (cells) => console.log(cells.map((c) => String(c).padStart(12)).join(''));
row(['lines', 'input MB', 'plovex s', 'ics s', 'both s', 'page s', 'page/both']);
row([lines, inputMb.toFixed(1), csv.toFixed(3), cal.toFixed(3), (csv + cal).toFixed(3), web.toFixed(3),
  (web / (csv + cal)).toFixed(2)]);
console.log(`The page (${statSync(page).size} bytes) from choosing the file to both downloads offered; medians of ${runs}.`);
