// The page's files in memory (web/wasi.js), held in chunks: random writes,
// resizes and reads, with chunks of a few bytes so that every one crosses
// their edges, must agree with a plain array of bytes.
//   node files_test.mjs SOURCE_DIR
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const source = readFileSync(join(process.argv[2], 'web', 'wasi.js'), 'utf8');
const small = source.replace(/^const CHUNK = .*;$/m, 'const CHUNK = 7;');
assert.notEqual(small, source, 'the chunk size is a setting of its own');
const { MemoryFile } = await import(`data:text/javascript,${encodeURIComponent(small)}`);

test('a file in chunks holds what a plain array of bytes holds', () => {
  let seed = 1;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const bytes = (n) => Uint8Array.from({ length: n }, () => random(256));
  for (let trial = 0; trial < 300; trial++) {
    const first = bytes(random(12));
    const file = new MemoryFile(first.slice());
    const model = [...first];
    for (let step = 0; step < 40; step++) {
      const what = random(3);
      if (what === 0) {
        const at = random(model.length + 5);
        const chunk = bytes(random(20));
        file.write(at, chunk);
        while (model.length < at) model.push(0);
        chunk.forEach((b, i) => (model[at + i] = b));
      } else if (what === 1) {
        const size = random(40);
        file.resize(size);
        if (size < model.length) model.length = size;
        while (model.length < size) model.push(0);
      } else {
        const at = random(model.length + 3);
        const into = new Uint8Array(random(15));
        const n = file.read(at, into);
        assert.deepEqual([...into.subarray(0, n)], model.slice(at, at + into.length), `read, trial ${trial}`);
      }
      assert.equal(file.size, model.length);
      assert.deepEqual([...file.bytes()], model, `trial ${trial}, step ${step}`);
      assert.deepEqual(file.slices().flatMap((p) => [...p]), model, `parts, trial ${trial}, step ${step}`);
    }
  }
});

test('a sealing file hands on the chunks its writes have passed, and still holds every byte', async () => {
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let trial = 0; trial < 100; trial++) {
    let sealed = 0;
    const file = new MemoryFile(new Uint8Array(0), 0, (chunk) => {
      sealed++;
      return new Blob([chunk.slice()]);
    });
    let model = [];
    // A program's output: written in order, now and then cut short, as a
    // failed run empties its file.
    for (let step = 0; step < 30; step++) {
      if (random(10) === 0) {
        const size = random(model.length + 1);
        file.resize(size);
        model = model.slice(0, size);
      } else {
        const chunk = Uint8Array.from({ length: random(20) }, () => random(256));
        file.write(file.size, chunk);
        model.push(...chunk);
      }
    }
    const back = new Uint8Array(await new Blob(file.slices()).arrayBuffer());
    assert.deepEqual([...back], model, `trial ${trial}`);
    assert.ok(model.length < 14 || sealed > 0, `trial ${trial}: nothing was handed on`);
    if (file.slices()[0] instanceof Blob)
      assert.throws(() => file.read(0, new Uint8Array(1)), /handed on/, 'a sealed chunk is not read');
  }
});
