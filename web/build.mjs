// Builds the page as one file that needs nothing else: the style, the
// script, the worker's script and both modules inlined, and a policy that
// lets the page run only what it holds and connect nowhere.
//   node web/build.mjs WASM_DIR OUT.html
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const [wasmDir, out] = process.argv.slice(2);
if (!wasmDir || !out) {
  console.error('usage: node web/build.mjs WASM_DIR OUT.html');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const source = (name) => readFileSync(join(here, name), 'utf8');

// The page's script and the worker's are classic scripts, each made of
// the modules its entry imports, every module before those that import it.
// Each module keeps its own scope: what it exports is all the rest see.
const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*"\.\/([\w.]+)";\n/gm;
const EXPORT = /^export (?:async )?(?:function|class|const|let) (\w+)/gm;
function bundle(entry) {
  const order = [];
  const visit = (name, path = []) => {
    if (path.includes(name)) throw new Error(`modules that import each other: ${[...path, name].join(' -> ')}`);
    if (order.includes(name)) return;
    for (const [, , from] of source(name).matchAll(IMPORT)) visit(from, [...path, name]);
    order.push(name);
  };
  visit(entry);
  return order.map((name) => {
    const text = source(name);
    const names = [...text.matchAll(EXPORT)].map((m) => m[1]);
    const body = text.replace(IMPORT, '').replace(/^export /gm, '');
    return names.length === 0 ? `// ${name}\n{\n${body}}\n` :
      `// ${name}\nconst { ${names.join(', ')} } = (() => {\n${body}return { ${names.join(', ')} };\n})();\n`;
  }).join('\n');
}
const worker = bundle('worker.js');
const main = bundle('page.js');
const style = source('style.css');
for (const [name, text] of Object.entries({ worker, main, style })) {
  if (/<\/(script|style)/i.test(text)) throw new Error(`${name} would end its element early`);
}
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const csp = [
  "default-src 'none'",
  `script-src ${hash(main)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  'worker-src blob:',
  "connect-src 'none'",
  // The icon is the page's own, so that no browser asks a server for one.
  'img-src data:',
  "form-action 'none'",
  "base-uri 'none'",
].join('; ');
// The modules as gzip, which the page takes back with the browser's own
// DecompressionStream: a third of their size.
const wasm = (name) => gzipSync(readFileSync(join(wasmDir, name)), { level: 9 }).toString('base64');
// The zones the page's plovex-ics carries, for its choice of zone.
const zones = readFileSync(join(wasmDir, 'generated', 'zones_built_in.txt'), 'utf8').split('\n').filter(Boolean);
// The version, as the build's generated header has it.
const version = readFileSync(join(wasmDir, 'generated', 'version.h'), 'utf8').match(/plovex_version = "([^"]+)"/)[1];
const parts = {
  CSP: csp,
  VERSION: version,
  STYLE: style,
  MAIN: main,
  WORKER: worker,
  PLOVEX_WASM: wasm('plovex.wasm'),
  PLOVEX_ICS_WASM: wasm('plovex-ics.wasm'),
  ZONES: JSON.stringify(zones),
};
const page = source('index.html').replace(/@([A-Z_]+)@/g, (all, key) => {
  if (!(key in parts)) throw new Error(`no part named ${key}`);
  return parts[key];
});
// A new page replaces the old whole, and a page already as built is only
// touched, so that a test or a package reading it meanwhile never sees
// half a page, and CMake sees it is new.
if (existsSync(out) && readFileSync(out, 'utf8') === page) {
  const now = new Date();
  utimesSync(out, now, now);
} else {
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(`${out}.new`, page);
  renameSync(`${out}.new`, out);
}
console.log(`${out}: ${page.length} bytes`);
