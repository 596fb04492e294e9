// The page's worker: runs one of the programs, plovex or plovex-ics, on
// an export, as a program of its own over a folder in memory (wasi.js),
// and sends back its file and message, with progress on the way. The page
// runs one worker for each program, side by side, and stays responsive
// however long the export.
//
// Messages in: { type: "modules", plovex, ics } (the modules' bytes), then
// { type: "convert", job, program: "csv" or "ics", bytes, codePage }. Out:
// { type: "progress", job, program, percent }, then { type: "done", job,
// program, result: { status, message, buffer, size, cp437 } }, cp437 true
// where plovex-ics chose code page 437 itself; or { type: "failed", job,
// program, error }.

let modules = null;

// The bytes a program's writes are expected to reach, per byte of export,
// for the progress bar alone.
const GROWTH = { csv: 1.9, ics: 2.6 };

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

function convert({ job, program, bytes, codePage }) {
  const input = new Uint8Array(bytes);
  let shown = -1;
  const progress = (percent) => {
    const p = Math.min(99, Math.floor(percent));
    if (p > shown) {
      shown = p;
      postMessage({ type: "progress", job, program, percent: p });
    }
  };
  const [module, args, output] =
    program === "csv"
      ? [modules.plovex, ["plovex", "in.ozw", "out.csv"], "out.csv"]
      : [modules.ics, ["plovex-ics", ...(codePage ? ["-c", codePage] : []), "in.ozw", "out.ics"], "out.ics"];
  const files = new Map([["in.ozw", new MemoryFile(input)]]);
  const total = Math.max(1, input.length);
  // Reading the export takes the first third of the bar, writing the rest.
  const result = runWasi(module, {
    args,
    files,
    onIo: (kind, fd, at) => {
      if (fd <= 2) return;
      if (kind === "read") progress((100 / 3) * Math.min(1, at / total));
      else progress(100 / 3 + (200 / 3) * Math.min(1, at / (GROWTH[program] * total)));
    },
  });
  const out = files.get(output);
  const message = new TextDecoder().decode(result.stderr).replace(/\r?\n$/, "").replace(/\r\n/g, "\n");
  const ok = result.status === 0 && out !== undefined;
  const done = { status: result.status, message, buffer: ok ? out.data.buffer : null, size: ok ? out.size : 0,
    cp437: ok && program === "ics" && !codePage && !readAsUtf8(input) };
  postMessage({ type: "done", job, program, result: done }, ok ? [done.buffer] : []);
}

onmessage = ({ data }) => {
  if (data.type === "modules") {
    modules = { plovex: new WebAssembly.Module(data.plovex), ics: new WebAssembly.Module(data.ics) };
    return;
  }
  try {
    convert(data);
  } catch (e) {
    postMessage({ type: "failed", job: data.job, program: data.program, error: String(e && e.message ? e.message : e) });
  }
};
