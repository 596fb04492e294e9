// The page's worker: runs one of the programs, plovex or plovex-ics, on
// an export, as a program of its own over a folder in memory (wasi.js),
// and sends back its file and message, with progress on the way. The page
// runs one worker for each program, side by side, and stays responsive
// however long the export: the worker reads the file, makes the download
// of the pieces the program wrote, and finds what the page shows of it.
//
// Messages in: { type: "module", bytes } (the module of the program this
// worker runs), then
// { type: "convert", job, program: "csv" or "ics", file, codePage }. Out:
// { type: "progress", job, program, stage: "read" or "convert", percent },
// then { type: "done", job, program, result }, result holding status,
// message, and for a file made: size, files (each a blob and its size),
// and for the CSV count and rows (the first appointments' lines), for the
// calendar texts (the first events' texts); or, where the browser cannot
// hold the file, tooLarge. The CSV's result also says utf8: whether
// plovex-ics, left to choose, reads the export as UTF-8, found by the
// worker that ends first, off the calendar's way. { type: "failed", job,
// program, error } where the worker itself fails.

let module = null;

// The bytes a program's writes are expected to reach, per byte of export,
// for the progress bar alone.
const GROWTH = { csv: 1.9, ics: 2.6 };
const PREVIEW_ROWS = 10;
// The largest file offered: a browser may not download one of 2 GB or
// more, and says nothing. A larger output comes as several files, each
// whole: a CSV cut between lines, a calendar between events, each part
// with the calendar's head and end. The page's tests make it small.
const FILE_LIMIT = 1024 * 1024 * 1024;

// Whether plovex-ics, left to choose, reads the export as UTF-8: when all
// its texts are. They lie in the lines it reads, before any byte 0x1A, and
// not in those it skips, which begin with a blank, a tab or a control
// character; one look at the whole export says most often.
function readAsUtf8(input) {
  const stop = input.indexOf(0x1a);
  const bytes = stop >= 0 ? input.subarray(0, stop) : input;
  const strict = new TextDecoder("utf-8", { fatal: true });
  const valid = (b) => {
    try {
      strict.decode(b);
      return true;
    } catch {
      return false;
    }
  };
  if (valid(bytes)) return true;
  for (let start = 0; start < bytes.length; ) {
    let end = bytes.indexOf(0x0a, start);
    if (end < 0) end = bytes.length;
    if (bytes[start] > 0x20 && !valid(bytes.subarray(start, end))) return false;
    start = end + 1;
  }
  return true;
}

// The line of the export that a syntax error quotes, counted from 1, where
// it can be told for certain: the first line that is the quoted line
// itself, or else the one line that ends in the quoted field and rest.
const HERE = "<***HERE***>";
function faultyLine(input, stderr) {
  const text = new TextDecoder("latin1").decode(stderr);
  const first = text.indexOf("\r\n");
  if (!text.startsWith("Syntax error") || first < 0 || !text.includes(HERE)) return undefined;
  const quoted = text.slice(first + 2).replace(/\r\n$/, "").replace(HERE, "");
  const lines = new TextDecoder("latin1").decode(input).split("\n").map((l) => l.replace(/\r$/, ""));
  const same = lines.indexOf(quoted);
  if (same >= 0) return same + 1;
  const tail = quoted.replace(/\r?\n$/, "");
  const ending = [];
  for (let i = 0; i < lines.length && ending.length < 2; i++) if (lines[i].endsWith(tail)) ending.push(i + 1);
  return tail !== "" && ending.length === 1 ? ending[0] : undefined;
}

async function readFile(file, progress) {
  const bytes = new Uint8Array(file.size);
  const reader = file.stream().getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > bytes.length) throw new Error("the file grew while it was read");
    bytes.set(value, at);
    at += value.length;
    progress(at / Math.max(1, file.size));
  }
  return at === bytes.length ? bytes : bytes.subarray(0, at);
}

// A part of a file as bytes: a sealed part is read back from its Blob.
function bytesOf(part) {
  return part instanceof Uint8Array ? part : new Uint8Array(new FileReaderSync().readAsArrayBuffer(part));
}

function lineBreaks(bytes) {
  let n = 0;
  for (let i = bytes.indexOf(0x0a); i >= 0; i = bytes.indexOf(0x0a, i + 1)) n++;
  return n;
}

// The CSV lists the appointments last first: its count of lines (those of
// the parts sealed on the way already counted), and its last lines, which
// hold the export's first appointments.
function csvPreview(parts, counted) {
  let count = counted;
  for (const part of parts) if (part instanceof Uint8Array) count += lineBreaks(part);
  const tail = [];
  let lines = 0;
  for (let p = parts.length - 1; p >= 0 && lines <= PREVIEW_ROWS; p--) {
    const part = bytesOf(parts[p]);
    let start = part.length;
    while (start > 0 && lines <= PREVIEW_ROWS) {
      start--;
      if (part[start] === 0x0a) lines++;
    }
    tail.unshift(part.subarray(lines > PREVIEW_ROWS ? start + 1 : start));
  }
  const text = decodeText(concat(tail));
  const rows = text.split("\r\n").filter((l) => l !== "").slice(-PREVIEW_ROWS).reverse();
  return { count, rows };
}

// The texts of the calendar's first events, each its DESCRIPTION, else its
// SUMMARY: as the chosen code page reads them.
function icsTexts(parts) {
  const head = [];
  for (let n = 0, i = 0; i < parts.length && n < 64 * 1024; n += head[head.length - 1].length, i++)
    head.push(bytesOf(parts[i].slice(0, 64 * 1024 - n)));
  const lines = new TextDecoder().decode(concat(head)).replace(/\r\n[ \t]/g, "").split("\r\n");
  const texts = [];
  let event = null;
  for (const line of lines) {
    if (line === "BEGIN:VEVENT") event = { summary: "", description: "", inAlarm: false };
    else if (line === "BEGIN:VALARM" && event) event.inAlarm = true;
    else if (line === "END:VALARM" && event) event.inAlarm = false;
    else if (line === "END:VEVENT" && event) {
      texts.push(event.description || event.summary);
      event = null;
      if (texts.length === PREVIEW_ROWS) break;
    } else if (event && !event.inAlarm) {
      const colon = line.indexOf(":");
      const name = line.slice(0, colon);
      const value = line.slice(colon + 1).replace(/\\([\\;,nN])/g, (_, c) => (c === "n" || c === "N" ? "\n" : c));
      if (name === "SUMMARY") event.summary = value;
      else if (name === "DESCRIPTION") event.description = value;
    }
  }
  return texts;
}

// The output as one run of bytes over its parts (views and Blobs).
function spans(parts) {
  let at = 0;
  return parts.map((part) => {
    const start = at;
    at += part instanceof Uint8Array ? part.length : part.size;
    return { part, start, end: at };
  });
}

// Bytes a to b as parts, for a Blob; or read, to look in.
function partsOf(list, a, b) {
  const out = [];
  for (const { part, start, end } of list) {
    if (end <= a || start >= b) continue;
    const [from, to] = [Math.max(a, start) - start, Math.min(b, end) - start];
    out.push(part instanceof Uint8Array ? part.subarray(from, to) : part.slice(from, to));
  }
  return out;
}
const bytesAt = (list, a, b) => concat(partsOf(list, a, b).map(bytesOf));

// Where the bytes of `mark` begin in `bytes`, the last time at or before
// `before`, or the first at or after `after`; -1 where they do not.
function lastMark(bytes, mark, before) {
  for (let i = bytes.lastIndexOf(mark[0], before); i >= 0; i = i > 0 ? bytes.lastIndexOf(mark[0], i - 1) : -1)
    if (mark.every((c, k) => bytes[i + k] === c)) return i;
  return -1;
}
function firstMark(bytes, mark, after) {
  for (let i = bytes.indexOf(mark[0], after); i >= 0; i = bytes.indexOf(mark[0], i + 1))
    if (mark.every((c, k) => bytes[i + k] === c)) return i;
  return -1;
}

const encode = (text) => [...new TextEncoder().encode(text)];
const EVENT = encode("\r\nBEGIN:VEVENT\r\n");
const LINE = encode("\n");

// The output as files of at most FILE_LIMIT bytes where it can be cut so:
// each the parts of a Blob. A CSV is cut after a line break; a calendar
// before a BEGIN:VEVENT that begins a line, each of its files given the
// head before the first event and the END:VCALENDAR line.
function filesOf(parts, size, program) {
  if (size <= FILE_LIMIT) return [parts];
  const list = spans(parts);
  const ics = program === "ics";
  const [mark, skip] = ics ? [EVENT, 2] : [LINE, 1];
  const WINDOW = 1 << 20;
  let first = 0, last = size;
  if (ics) {
    first = firstMark(bytesAt(list, 0, Math.min(size, WINDOW)), EVENT, 0) + 2;
    last = size - "END:VCALENDAR\r\n".length;
    if (first < 2) return [parts];  // no event
  }
  const [head, tail] = [partsOf(list, 0, first), partsOf(list, last, size)];
  const room = Math.max(1, FILE_LIMIT - first - (size - last));
  // The last cut after `start` and at or before `at`, else the first after.
  const cutFrom = (start, at) => {
    for (let hi = at; hi > start; hi -= WINDOW) {
      const lo = Math.max(start, hi - WINDOW);
      const bytes = bytesAt(list, lo, Math.min(last, hi - skip + mark.length));
      const i = lastMark(bytes, mark, hi - skip - lo);
      if (i >= 0 && lo + i + skip > start) return lo + i + skip;
    }
    for (let lo = at; lo < last; lo += WINDOW) {
      const bytes = bytesAt(list, lo, Math.min(last, lo + WINDOW + mark.length));
      const i = firstMark(bytes, mark, 0);
      if (i >= 0) return lo + i + skip;
    }
    return last;
  };
  const files = [];
  for (let start = first; start < last; ) {
    const cut = last - start > room ? cutFrom(start, start + room) : last;
    files.push([...head, ...partsOf(list, start, cut), ...tail]);
    start = cut;
  }
  return files;
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function decodeText(bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

async function convert({ job, program, file, codePage }) {
  let last = { stage: "", percent: -1 };
  const progress = (stage, fraction) => {
    const percent = Math.min(99, Math.floor(100 * fraction));
    if (stage === last.stage && percent <= last.percent) return;
    last = { stage, percent };
    postMessage({ type: "progress", job, program, stage, percent });
  };
  const input = await readFile(file, (f) => progress("read", f));
  const [args, output, type] =
    program === "csv"
      ? [["plovex", "in.ozw", "out.csv"], "out.csv", "text/csv"]
      : [["plovex-ics", ...(codePage ? ["-c", codePage] : []), "in.ozw", "out.ics"], "out.ics", "text/calendar"];
  // The output's pieces become Blobs once written, so that the browser,
  // not this worker's memory, holds them; the CSV's lines are counted as
  // they go.
  let counted = 0;
  const seal = (piece) => {
    if (program === "csv") counted += lineBreaks(piece);
    return new Blob([piece]);
  };
  const files = new Map([["in.ozw", new MemoryFile(input)], [output, new MemoryFile(new Uint8Array(0), 0, seal)]]);
  const total = Math.max(1, input.length);
  // Reading the export takes the first third of the bar, writing the rest.
  const run = runWasi(module, {
    args,
    files,
    onIo: (kind, fd, at) => {
      if (fd <= 2) return;
      if (kind === "read") progress("convert", Math.min(1, at / total) / 3);
      else progress("convert", 1 / 3 + (2 / 3) * Math.min(1, at / (GROWTH[program] * total)));
    },
  });
  const message = new TextDecoder().decode(run.stderr).replace(/\r?\n$/, "").replace(/\r\n/g, "\n");
  const result = { status: run.status, message };
  if (run.status !== 0 && program === "csv") result.line = faultyLine(input, run.stderr);
  if (program === "csv") result.utf8 = readAsUtf8(input);
  const out = files.get(output);
  if (run.status === 0 && out !== undefined) {
    const parts = out.parts();
    Object.assign(result, program === "csv" ? csvPreview(parts, counted) : { texts: icsTexts(parts) });
    result.size = out.size;
    try {
      result.files = filesOf(parts, out.size, program).map((of) => {
        const blob = new Blob(of, { type });
        // A browser may take a Blob larger than it can hold, and fail only
        // when it is read: its last byte is read here, as the download
        // would.
        if (blob.size > 0) new FileReaderSync().readAsArrayBuffer(blob.slice(blob.size - 1));
        return { blob, size: blob.size };
      });
    } catch (e) {
      delete result.files;
      // The browser holds no file this large: the program's work is done,
      // but it cannot be offered.
      result.tooLarge = String(e && e.message ? e.message : e);
    }
  }
  postMessage({ type: "done", job, program, result });
}

onmessage = ({ data }) => {
  if (data.type === "module") {
    module = new WebAssembly.Module(data.bytes);
    return;
  }
  convert(data).catch((e) => {
    postMessage({ type: "failed", job: data.job, program: data.program, error: String(e && e.message ? e.message : e) });
  });
};
