// A program's output, as the worker holds it: slices (views of memory and
// Blobs) that together are its bytes; cut into files of at most
// FILE_LIMIT bytes where it is larger, each file whole.

// The largest file offered: a browser may not download one of 2 GB or
// more, and says nothing. A larger output comes as several files, each
// whole: a CSV cut between lines, a calendar between events, each file
// with the calendar's head and end. The page's tests make it small.
const FILE_LIMIT = 1024 * 1024 * 1024;

// A slice's bytes: a Blob is read back.
export function bytesOf(slice) {
  return slice instanceof Uint8Array ? slice : new Uint8Array(new FileReaderSync().readAsArrayBuffer(slice));
}

export function joined(slices) {
  const out = new Uint8Array(slices.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of slices) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// The output as one row of bytes over its slices.
function spans(slices) {
  let at = 0;
  return slices.map((slice) => {
    const start = at;
    at += slice instanceof Uint8Array ? slice.length : slice.size;
    return { slice, start, end: at };
  });
}

// Bytes a to b as slices, for a Blob; or read, to look in.
function slicesOf(list, a, b) {
  const out = [];
  for (const { slice, start, end } of list) {
    if (end <= a || start >= b) continue;
    const [from, to] = [Math.max(a, start) - start, Math.min(b, end) - start];
    out.push(slice instanceof Uint8Array ? slice.subarray(from, to) : slice.slice(from, to));
  }
  return out;
}
const bytesAt = (list, a, b) => joined(slicesOf(list, a, b).map(bytesOf));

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

const encoded = (text) => [...new TextEncoder().encode(text)];
const EVENT = encoded("\r\nBEGIN:VEVENT\r\n");
const LINE = encoded("\n");

// The output as files of at most FILE_LIMIT bytes where it can be cut so:
// each the slices of a Blob. A CSV is cut after a line break; a calendar
// before a BEGIN:VEVENT that begins a line, each of its files given the
// head before the first event and the END:VCALENDAR line.
export function filesOf(slices, size, program) {
  if (size <= FILE_LIMIT) return [slices];
  const list = spans(slices);
  const ics = program === "ics";
  const [mark, skip] = ics ? [EVENT, 2] : [LINE, 1];
  const WINDOW = 1 << 20;
  let first = 0, last = size;
  if (ics) {
    first = firstMark(bytesAt(list, 0, Math.min(size, WINDOW)), EVENT, 0) + 2;
    last = size - "END:VCALENDAR\r\n".length;
    if (first < 2) return [slices];  // no event
  }
  const [head, tail] = [slicesOf(list, 0, first), slicesOf(list, last, size)];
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
    files.push([...head, ...slicesOf(list, start, cut), ...tail]);
    start = cut;
  }
  return files;
}

// The files as Blobs of `type`, each with its size; or, where the browser
// cannot hold them, the reason.
export function blobsOf(slices, size, program, type) {
  try {
    return {
      files: filesOf(slices, size, program).map((of) => {
        const blob = new Blob(of, { type });
        // A browser may take a Blob larger than it can hold, and fail only
        // when it is read: its last byte is read here, as the download
        // would.
        if (blob.size > 0) new FileReaderSync().readAsArrayBuffer(blob.slice(blob.size - 1));
        return { blob, size: blob.size };
      }),
    };
  } catch (e) {
    return { tooLarge: String(e && e.message ? e.message : e) };
  }
}
