// Screenshots of the page to look at, not a test: 1280x800 and 390x844,
// light and dark, with one card and with twenty (two of them faulty), in
// Debian's chromium ($CHROMIUM, else chromium on PATH).
//   node tests/web/screenshots.mjs PAGE EXPORT OUT_DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [page, example, out] = process.argv.slice(2).map((p) => resolve(p));
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'plovex-shots-'));
const bytes = readFileSync(example);
const faulty = Buffer.from('20240108,"9:00","9:30","8:45","Caf\xe9" "Y"\r\n', 'latin1');
const files = Array.from({ length: 20 }, (_, i) => {
  const dir = mkdtempSync(join(work, 'in-'));
  const name = i === 0 ? 'EXPORT.OZW' : i === 4 ? 'notes-from-the-whole-department-meeting-2024.ozw' : `export-${i + 1}.ozw`;
  writeFileSync(join(dir, name), i === 7 || i === 12 ? faulty : bytes);
  return join(dir, name);
});
const executablePath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await puppeteer.launch({ executablePath, headless: true,
  args: ['--disable-gpu', '--disable-background-networking', '--no-first-run', '--no-sandbox'] });
for (const [label, viewport] of [['1280x800', { width: 1280, height: 800 }],
  ['390x844', { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true }]]) {
  for (const scheme of ['light', 'dark']) {
    for (const count of [1, 20]) {
      const context = await browser.createBrowserContext();
      const tab = await context.newPage();
      await tab.setViewport(viewport);
      await tab.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await tab.goto(pathToFileURL(page).href);
      await (await tab.$('#file')).uploadFile(...files.slice(0, count));
      await tab.waitForFunction((n) => document.querySelectorAll('#jobs > li').length === n &&
        [...document.querySelectorAll('#jobs .status')].every((s) => s.hidden), { timeout: 120000 }, count);
      const name = join(out, `page-${label}-${scheme}-${count}.png`);
      await tab.screenshot({ path: name, fullPage: count === 1 });
      console.log(name);
      if (count === 20) {
        // A faulty card and one of a long name, each whole.
        for (const k of [5, 8]) {
          const shot = join(out, `card-${label}-${scheme}-${k}.png`);
          await (await tab.$(`#jobs > li:nth-child(${k})`)).screenshot({ path: shot });
          console.log(shot);
        }
      }
      await context.close();
    }
  }
}
await browser.close();
