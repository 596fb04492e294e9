// The page's rooms that need no browser, under node: the programs run by
// run.js over the page's own WASI layer report what they found, and the
// page's words (words.js), states (jobs.js), preview (preview.js) and
// files (outputs.js) come from those facts.
//   node logic_test.mjs SOURCE_DIR WASM_DIR PLOVEX PLOVEX_ICS
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const [source, wasmDir, plovex, plovexIcs] = process.argv.slice(2).map((p) => resolve(p));
if (!existsSync(join(wasmDir, 'plovex.wasm')) || !existsSync(join(wasmDir, 'plovex-ics.wasm'))) {
  console.log(`skipped: the WebAssembly programs are not built in ${wasmDir} (make web)`);
  process.exit(77);
}
const load = (name) => import(pathToFileURL(join(source, 'web', name)).href);
const { runProgram, factsOf } = await load('run.js');
const { Progress, baseFor, fileName, move } = await load('jobs.js');
const { batchSummary, codePageNote, verdictOf } = await load('words.js');
const { previewRows } = await load('preview.js');
const outputs = await load('outputs.js');
const { filesOf } = outputs;
const modules = {
  csv: new WebAssembly.Module(readFileSync(join(wasmDir, 'plovex.wasm'))),
  ics: new WebAssembly.Module(readFileSync(join(wasmDir, 'plovex-ics.wasm'))),
};
const work = mkdtempSync(join(tmpdir(), 'plovex-logic-'));
after(() => rmSync(work, { recursive: true, force: true }));

// The native program's status and message on the same bytes.
function native(program, bytes, options = []) {
  const dir = mkdtempSync(join(work, 'native-'));
  writeFileSync(join(dir, 'in.ozw'), bytes);
  try {
    execFileSync(program, [...options, 'in.ozw', 'out'], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    return { status: 0, message: '', output: readFileSync(join(dir, 'out')) };
  } catch (e) {
    return { status: e.status, message: e.stderr.toString('utf8').replace(/\r?\n$/, '').replace(/\r\n/g, '\n') };
  }
}

const run = (program, text, codePage = '', fileLimit = 0, rest = '', leaveOut = []) =>
  runProgram(modules[program], { program, input: Buffer.from(text, 'latin1'), codePage, fileLimit, rest, leaveOut });
const line = (note, time = '9:00') => `20240108,"${time}","9:30","8:45","${note}","Y"\r\n`;
const mark = '\xef\xbb\xbf';

test('each program reports its count, its fault\'s line and the code page it read, as the native one ends', () => {
  const cases = [
    // [export, program, code page, the facts expected]
    [line('Plain @Room'), 'csv', '', { count: 1 }],
    [line('Plain @Room'), 'ics', '', { count: 1, codepage: 'utf-8', ascii: 'yes' }],
    [line('Caf\xc3\xa9 @M\xc3\xbcnchen'), 'ics', '', { count: 1, codepage: 'utf-8', ascii: 'no' }],
    [line('Caf\x82'), 'ics', '', { count: 1, codepage: '437', ascii: 'no' }],
    [line('Caf\x82'), 'ics', '850', { count: 1, codepage: '850', ascii: 'no' }],
    // A stray byte where no text is read leaves the texts UTF-8.
    [line('Treffen @Z\xc3\xbcrich', '9:00\xe9'), 'ics', '', { count: 1, codepage: 'utf-8', ascii: 'no' }],
    ['20240117,"11:00",\r\n', 'csv', '', { line: 1 }],
    [line('a') + '20240117,"11:00",\r\n' + line('b'), 'csv', '', { line: 2 }],
    [line('a') + line('b') + '19960230,"9:30","10:00","9:15","x","N"\r\n', 'ics', '', { line: 3 }],
    ['\x89PNG\r\n\x1a\n\0\0\0\rIHDR', 'csv', '', { line: 1, export: 'no' }],
    ['"20240108","0900","0930","1","0845"\r\n', 'ics', '', { line: 1, export: 'no' }],
    [mark + line('Caf\xc3\xa9'), 'csv', '', { mark: 'utf-8', line: 1 }],
    [mark + line('Caf\xc3\xa9'), 'ics', '', { mark: 'utf-8', count: 1, codepage: 'utf-8', ascii: 'no' }],
    ['', 'csv', '', { count: 0 }],
  ];
  for (const [input, program, codePage, facts] of cases) {
    const got = run(program, input, codePage);
    const expected = native(program === 'csv' ? plovex : plovexIcs, Buffer.from(input, 'latin1'),
      codePage ? ['-c', codePage] : []);
    const { appointments, events, cuts, imports, faulty, ...simple } = got.facts;
    assert.deepEqual(simple, facts, `${program} on ${JSON.stringify(input.slice(0, 30))}`);
    assert.equal((program === 'csv' ? appointments : events).length, Math.min(facts.count ?? 0, 10));
    assert.deepEqual(cuts, [], 'no cuts where the page sets no limit');
    assert.deepEqual(imports, [], 'no files for an importer where the page asks for none');
    assert.deepEqual(faulty, [], 'no faulty lines named but by a check');
    assert.equal(got.status, expected.status, JSON.stringify(input.slice(0, 30)));
    assert.equal(got.message, expected.message, JSON.stringify(input.slice(0, 30)));
  }
  assert.deepEqual(factsOf(Buffer.from('count=3\nline=0\ncodepage=850\n\nbroken\ncut=7\nevent=a\\;b\\\\\\nc;\n')),
    { count: 3, line: 0, codepage: '850', appointments: [], events: [['a;b\\\nc', '']], cuts: [7], imports: [], faulty: [] });
});

// What the card says, from the programs' results, for each kind of end.
test('the page\'s words come from the programs\' facts', () => {
  const both = (text, codePage = '') => ({ csv: run('csv', text), ics: run('ics', text, codePage) });
  const cases = [
    [line('x'), { csv: null, ics: null }, '1 appointment in E.OZW.'],
    [line('a') + '20240117,"11:00",\r\n', { csv: 'Neither file could be made. The fault is on line 2 of the file.' }, ''],
    ['18991231,"9:30","10:00","9:15","Old","Y"\r\n',
      { csv: null, ics: 'The CSV file is made, but the calendar could not be:' }, '1 appointment in E.OZW.'],
    ['\x89PNG\r\n', { csv: 'E.OZW is not an organizer\'s export: its first line is no appointment. ' +
      'Choose the export itself, the .ozw file the organizer wrote.', ics: null }, ''],
    [mark + line('x'), { csv: /^The CSV file could not be made: the export begins with a byte-order mark.*The calendar skips it\.$/, ics: null },
      '1 appointment in E.OZW.'],
    [' skipped\r\n', { csv: null, ics: null }, 'No appointments in E.OZW: it holds no appointment line.'],
  ];
  for (const [input, leads, count] of cases) {
    const verdict = verdictOf('E.OZW', both(input));
    for (const program of ['csv', 'ics']) {
      const expected = leads[program];
      const lead = verdict.faults[program]?.lead ?? null;
      if (expected instanceof RegExp) assert.match(lead, expected);
      else if (expected !== undefined) assert.equal(lead, expected, `${program} on ${JSON.stringify(input)}`);
    }
    assert.equal(verdict.count ?? '', count, JSON.stringify(input));
  }
  assert.equal(verdictOf('E.OZW', both('\x89PNG\r\n')).faults.csv.folded, true, 'the message of no export is folded');
  assert.match(verdictOf('E.OZW', { unreadable: true }).faults.csv.lead,
    /^E\.OZW could not be read: it was moved or changed after it was chosen\. Choose it again\.$/);
  // The code page the calendar read, as plovex-ics said it.
  assert.match(codePageNote(run('ics', line('Caf\x82')).facts, '', false), /not UTF-8, so .* code page 437/);
  assert.match(codePageNote(run('ics', line('Caf\x82'), '850').facts, '850', true),
    /code page 850 .*, as chosen above, a choice kept from an earlier visit\./);
  assert.match(codePageNote(run('ics', line('Caf\xc3\xa9')).facts, '', false), /as UTF-8: every text is UTF-8/);
  assert.match(codePageNote(run('ics', mark + line('Caf\x82')).facts, '', false), /byte-order mark/);
  assert.match(codePageNote(run('ics', line('plain')).facts, '850', false), /plain ASCII/);
});

test('the preview takes the calendar\'s texts and locations beside the CSV\'s dates', () => {
  const input = line('Caf\xc3\xa9 in M\xc3\xbcnchen @M\xc3\xbcnchen') + line('Second; a, b @Room2', '10:00') +
    '20240109,"25:00","9:30","8:45","No alarm","N"\r\n';
  const csv = run('csv', input), ics = run('ics', input);
  const rows = previewRows(csv.facts.appointments, ics.facts.events);
  assert.deepEqual(rows, [
    ['2024-01-08', '09:00', '09:30', 'Caf\u00e9 in M\u00fcnchen @M\u00fcnchen', 'M\u00fcnchen', '08:45'],
    ['2024-01-08', '10:00', '09:30', 'Second; a, b @Room2', 'Room2', '08:45'],
    ['2024-01-09', '25:00', '09:30', 'No alarm', '', 'none'],
  ]);
  // Without a calendar, the CSV's own, which says so in its title.
  assert.equal(previewRows(csv.facts.appointments, null)[0][4], 'M');
  // The first ten, in the export's order.
  const many = Array.from({ length: 25 }, (_, i) => line(`Note ${i}`)).join('');
  assert.deepEqual(previewRows(run('csv', many).facts.appointments, run('ics', many).facts.events).map((r) => r[3]),
    Array.from({ length: 10 }, (_, i) => `Note ${i}`));
});

// The files an output is offered in are cut where the program says, and
// the preview is what it reports: the page reads neither from the output,
// whose bytes are overwritten here before the page is given them.
test('the files and the preview come from the facts alone, never from the outputs\' bytes', () => {
  const input = Array.from({ length: 40 }, (_, i) => line(`Appointment ${i} ${'x'.repeat(i * 7)} @Room${i}`)).join('');
  for (const program of ['csv', 'ics']) {
    const got = run(program, input, '', 2000);
    const bytes = Buffer.from(got.output.bytes());
    const expected = native(program === 'csv' ? plovex : plovexIcs, Buffer.from(input, 'latin1'));
    const blank = [new Uint8Array(bytes.length)];
    const files = filesOf([bytes], bytes.length, got.facts), blanks = filesOf(blank, bytes.length, got.facts);
    assert.ok(files.length >= 3, `${program}: ${files.length} files`);
    assert.deepEqual(blanks.map((f) => f.reduce((n, s) => n + s.length, 0)),
      files.map((f) => f.reduce((n, s) => n + s.length, 0)), `${program}: cut by the facts alone`);
    const texts = files.map((f) => Buffer.concat(f).toString('latin1'));
    if (program === 'csv') {
      assert.equal(texts.join(''), bytes.toString('latin1'));
      for (const t of texts) assert.match(t, /^("[^\r\n]*\r\n)+$/);
    } else {
      const [head, tail] = [bytes.toString('latin1').split('BEGIN:VEVENT')[0], 'END:VCALENDAR\r\n'];
      for (const t of texts) assert.ok(t.startsWith(`${head}BEGIN:VEVENT`) && t.endsWith(`END:VEVENT\r\n${tail}`));
      assert.equal(head + texts.map((t) => t.slice(head.length, t.length - tail.length)).join('') + tail,
        bytes.toString('latin1'));
    }
    for (const t of texts) assert.ok(t.length <= 2000, `${program}: a file of ${t.length} bytes`);
    assert.equal(expected.output.length, bytes.length, `${program}: the native output's size`);
  }
});

// The calendar's files for Google Calendar are those plovex-ics --max-size
// 1000000 --max-events 1000 writes, cut by the program's facts alone; a
// zone gives plovex-ics --zone's bytes.
test('the files for an importer and the times in a zone are the native program\'s', () => {
  const { IMPORT_EVENTS, IMPORT_LIMIT } = outputs;
  const lines = Array.from({ length: 2500 }, (_, i) =>
    `2024${String(i % 12 + 1).padStart(2, '0')}${String(i % 28 + 1).padStart(2, '0')},"${i % 23}:15","${i % 23 + 1}:00",` +
    `"${i % 23}:00","Appointment ${i} ${'x'.repeat(i % 400)} @Room${i}","${i % 2 ? 'Y' : 'N'}"\r\n`);
  const input = Buffer.from(lines.join(''), 'latin1');
  const got = runProgram(modules.ics, { program: 'ics', input, importLimits: [IMPORT_LIMIT, IMPORT_EVENTS] });
  assert.equal(got.status, 0, got.message);
  const bytes = Buffer.from(got.output.bytes());
  const files = filesOf([bytes], bytes.length, { ...got.facts, cuts: got.facts.imports });
  const dir = mkdtempSync(join(work, 'import-'));
  writeFileSync(join(dir, 'in.ozw'), input);
  execFileSync(plovexIcs, ['--max-size', String(IMPORT_LIMIT), '--max-events', String(IMPORT_EVENTS), 'in.ozw', 'cal.ics'],
    { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  const width = String(files.length).length;
  const stamps = (b) => Buffer.from(b).toString('latin1').replace(/DTSTAMP:\d+T\d+Z/g, '');
  assert.ok(files.length > 1, 'more than one file');
  files.forEach((f, i) => {
    const mine = Buffer.concat(f);
    const theirs = readFileSync(join(dir, `cal-${String(i + 1).padStart(width, '0')}.ics`));
    assert.equal(stamps(mine), stamps(theirs), `file ${i + 1}`);
    assert.ok(mine.length <= IMPORT_LIMIT);
    assert.ok(stamps(mine).split('BEGIN:VEVENT').length - 1 <= IMPORT_EVENTS);
  });
  assert.equal(existsSync(join(dir, `cal-${String(files.length + 1).padStart(width, '0')}.ics`)), false);
  for (const zone of ['Europe/Berlin', 'Australia/Lord_Howe']) {
    const zoned = runProgram(modules.ics, { program: 'ics', input, zone });
    assert.equal(zoned.status, 0, zoned.message);
    assert.equal(stamps(zoned.output.bytes()), stamps(native(plovexIcs, input, ['--zone', zone]).output), zone);
  }
  const unknown = runProgram(modules.ics, { program: 'ics', input, zone: 'Nowhere/Else' });
  assert.equal(unknown.message, native(plovexIcs, input, ['--zone', 'Nowhere/Else']).message);
});

// A faulty export: plovex-ics names every faulty line as its --check does;
// the files of the rest are those of the export without those lines.
test('a faulty export\'s lines are named by plovex-ics, and the files of the rest leave them out', () => {
  const faulty = {
    3: '19960527,"9:30"10:00","9:15","Broken","Y"\r\n',
    7: '19960231,"9:30","10:00","9:15","Feb 31","Y"\r\n',
    12: '19960527,"9:30","10:00"\r\n',
  };
  const lines = Array.from({ length: 15 }, (_, i) => faulty[i + 1] ?? line(`Appointment ${i + 1} @Room${i + 1}`));
  const input = lines.join(''), clean = lines.filter((_, i) => !faulty[i + 1]).join('');
  const check = run('ics', input, '', 0, 'check');
  assert.equal(check.status, 1);
  assert.deepEqual(check.facts.faulty.map((f) => f.line), [3, 7, 12]);
  assert.equal(check.facts.count, 12);
  const dir = mkdtempSync(join(work, 'check-'));
  writeFileSync(join(dir, 'in.ozw'), Buffer.from(input, 'latin1'));
  let named = '';
  try {
    execFileSync(plovexIcs, ['--check', 'in.ozw'], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    named = e.stderr.toString('latin1');
  }
  assert.equal(check.facts.faulty.map((f) => `${f.text}\n`).join(''), named.slice(0, named.lastIndexOf('\n', named.length - 2) + 1),
    'the words of the native --check');
  const csv = run('csv', input, '', 0, 'leave', [3, 7, 12]);
  assert.equal(csv.status, 0, csv.message);
  assert.ok(Buffer.from(csv.output.bytes()).equals(native(plovex, Buffer.from(clean, 'latin1')).output), 'the CSV of the rest');
  const ics = run('ics', input, '', 0, 'skip');
  assert.equal(ics.status, 0, ics.message);
  const stamps = (b) => Buffer.from(b).toString('latin1').replace(/DTSTAMP:\d+T\d+Z/g, '');
  assert.equal(stamps(ics.output.bytes()), stamps(native(plovexIcs, Buffer.from(clean, 'latin1')).output),
    'the calendar of the rest');
  // With a zone chosen: the same lines named, the rest's calendar in it.
  const zone = 'Europe/Berlin';
  const zonedCheck = runProgram(modules.ics, { program: 'ics', input: Buffer.from(input, 'latin1'), zone, rest: 'check' });
  assert.deepEqual(zonedCheck.facts.faulty.map((f) => f.line), [3, 7, 12], zonedCheck.message);
  const zonedRest = runProgram(modules.ics, { program: 'ics', input: Buffer.from(input, 'latin1'), zone, rest: 'skip' });
  assert.equal(stamps(zonedRest.output.bytes()),
    stamps(native(plovexIcs, Buffer.from(clean, 'latin1'), ['--zone', zone]).output), 'the calendar of the rest in the zone');
});

test('a job moves only as its states allow; its bar never goes back; its files\' names are told apart', () => {
  const job = { state: 'waiting' };
  for (const to of ['running', 'done', 'waiting', 'running', 'cancelled', 'removed']) move(job, to);
  assert.throws(() => move({ state: 'done' }, 'running'), /from done to running/);
  assert.throws(() => move({ state: 'removed' }, 'waiting'), /from removed/);
  const bar = new Progress();
  const seen = [['csv', 0.9], ['ics', 0.1], ['csv', 0.2], ['ics', 0.6], ['csv', 1], ['ics', 1]]
    .map(([program, f]) => bar.set(program, f));
  assert.deepEqual(seen, [45, 50, 50, 75, 80, 100]);
  const bases = [];
  for (const name of ['EXPORT.OZW', 'export.ozw', 'EXPORT.OZW', 'other.ozw', 'noext']) bases.push(baseFor(bases, name));
  assert.deepEqual(bases, ['EXPORT', 'export (2)', 'EXPORT (3)', 'other', 'noext']);
  // A name whose card was removed is free again.
  assert.equal(baseFor(['EXPORT (2)'], 'EXPORT.OZW'), 'EXPORT');
  assert.equal(baseFor(['EXPORT', 'EXPORT (3)'], 'EXPORT.OZW'), 'EXPORT (2)');
  assert.equal(fileName('EXPORT (2)', 'ics', 1, 3), 'EXPORT (2)-2.ics');
  assert.equal(fileName('EXPORT', 'ics', 8, 12), 'EXPORT-09.ics', 'numbered to sort');
  const done = (whole, made = true, sameAs = null) => ({ state: 'done', verdict: { whole, made }, sameAs });
  assert.equal(batchSummary([...Array(18).fill(done(true)), done(false, false), done(false, false)]),
    '20 exports: 18 converted, 2 could not be.');
  assert.equal(batchSummary([done(true), { state: 'cancelled' }]), '2 exports: 1 converted, 1 cancelled.');
  // As the cards say it: an export without appointments gives no file, and
  // the same file again gives none of its own.
  assert.equal(batchSummary([done(true), done(true, false), done(true, true, {})]),
    '3 exports: 1 converted, 1 without appointments, 1 the same as one above.');
});
