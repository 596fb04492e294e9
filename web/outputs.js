// A program's output, as the worker holds it: slices (views of memory and
// Blobs) that together are its bytes; offered in files of at most
// FILE_LIMIT bytes where it is larger, cut where the program said.

// The largest file offered: a browser may not download one of 2 GB or
// more, and says nothing. A larger output comes as several files, each
// whole: the program reports where each must end (a CSV between lines, a
// calendar between events) and the bytes that each file repeats (a
// calendar's head and end). The page's tests make it small.
export const FILE_LIMIT = 1024 * 1024 * 1024;
// Google Calendar's import: a file of 1 MB at most, and about 1,000 events
// where more fail; a calendar beyond either is offered in such files too,
// as plovex-ics --max-size 1000000 --max-events 1000 makes them.
export const IMPORT_LIMIT = 1000000;
export const IMPORT_EVENTS = 1000;

// Bytes a to b of the output, as slices.
function slicesOf(slices, a, b) {
  const out = [];
  let at = 0;
  for (const slice of slices) {
    const [start, end] = [at, at + (slice instanceof Uint8Array ? slice.length : slice.size)];
    at = end;
    if (end <= a || start >= b) continue;
    const [from, to] = [Math.max(a, start) - start, Math.min(b, end) - start];
    out.push(slice instanceof Uint8Array ? slice.subarray(from, to) : slice.slice(from, to));
  }
  return out;
}

// The output's files, each the slices of a Blob: one, or one from each cut
// the program reported (`facts`: cuts, head, tail) to the next, each with
// the head before and the tail after.
export function filesOf(slices, size, facts) {
  if (facts.cuts.length === 0) return [slices];
  const [head, tail] = [facts.head || 0, facts.tail || 0];
  const ends = [head, ...facts.cuts, size - tail];
  const [first, last] = [slicesOf(slices, 0, head), slicesOf(slices, size - tail, size)];
  return ends.slice(1).map((end, i) => [...first, ...slicesOf(slices, ends[i], end), ...last]);
}

// The files as Blobs of `type`, each with its size; or, where the browser
// cannot hold them, the reason.
export function blobsOf(slices, size, facts, type) {
  try {
    return {
      files: filesOf(slices, size, facts).map((of) => {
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
