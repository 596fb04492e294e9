// Runs a WASI module as a command, the way the tests start any program of
// another system: node run.mjs -0 NAME MODULE.wasm ARG...
// The module sees the working folder as "." and each folder at the top of
// the file system by its own name (granting "/" itself would take the
// relative names too) where this user may enter it, gets the standard streams as they are, and its exit status is
// the process's.
import { accessSync, constants, readdirSync, readFileSync, statSync } from 'node:fs';
import { WASI } from 'node:wasi';

const [flag, name, module, ...args] = process.argv.slice(2);
if (flag !== '-0' || module === undefined) {
  process.stderr.write('usage: node run.mjs -0 NAME MODULE.wasm ARG...\n');
  process.exit(2);
}
function reachable(path) {
  try {
    accessSync(path, constants.R_OK | constants.X_OK);
    return true;
  } catch {
    return false;
  }
}
const preopens = { '.': process.cwd() };
for (const top of readdirSync('/')) {
  const path = `/${top}`;
  if (statSync(path, { throwIfNoEntry: false })?.isDirectory() && reachable(path)) preopens[path] = path;
}
const wasi = new WASI({
  version: 'preview1',
  args: [name, ...args],
  env: process.env,
  preopens,
  returnOnExit: true,
});
// wasiImport, not getImportObject(), which node 18 lacks.
const imports = { wasi_snapshot_preview1: wasi.wasiImport };
const instance = await WebAssembly.instantiate(await WebAssembly.compile(readFileSync(module)), imports);
process.exitCode = wasi.start(instance);
