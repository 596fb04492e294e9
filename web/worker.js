// The page's worker: runs plovex and then plovex-ics on the same export,
// each as its own program over a folder in memory (wasi.js), and sends
// back their files and messages, with progress on the way. Being a
// worker, it keeps the page responsive however long the export.
//
// Messages in: { type: "modules", plovex, ics } (the modules' bytes), then
// { type: "convert", job, bytes, codePage }. Out: { type: "progress", job,
// percent }, then { type: "done", job, csv, ics }, each program's result
// { status, message, buffer, size }; or { type: "failed", job, error }.

let modules = null;

// The bytes a program's writes are expected to reach, per byte of export,
// for the progress bar alone.
const GROWTH = { csv: 1.9, ics: 2.6 };

function convert({ job, bytes, codePage }) {
  const input = new Uint8Array(bytes);
  let shown = -1;
  const progress = (percent) => {
    const p = Math.min(99, Math.floor(percent));
    if (p > shown) {
      shown = p;
      postMessage({ type: "progress", job, percent: p });
    }
  };
  // One program over [from, to) of the bar: reading the export takes the
  // first third of its share, writing its file the rest.
  const run = (module, args, output, growth, from, to) => {
    const files = new Map([["in.ozw", new MemoryFile(input)]]);
    const share = to - from;
    const total = Math.max(1, input.length);
    const result = runWasi(module, {
      args,
      files,
      onIo: (kind, fd, at) => {
        if (fd <= 2) return;
        if (kind === "read") progress(from + (share / 3) * Math.min(1, at / total));
        else progress(from + share / 3 + ((2 * share) / 3) * Math.min(1, at / (growth * total)));
      },
    });
    const out = files.get(output);
    const message = new TextDecoder().decode(result.stderr).replace(/\r?\n$/, "").replace(/\r\n/g, "\n");
    const ok = result.status === 0 && out !== undefined;
    return {
      status: result.status,
      message,
      buffer: ok ? out.data.buffer : null,
      size: ok ? out.size : 0,
    };
  };
  const csv = run(modules.plovex, ["plovex", "in.ozw", "out.csv"], "out.csv", GROWTH.csv, 0, 40);
  const icsArgs = ["plovex-ics", ...(codePage ? ["-c", codePage] : []), "in.ozw", "out.ics"];
  const ics = run(modules.ics, icsArgs, "out.ics", GROWTH.ics, 40, 100);
  const transfer = [csv.buffer, ics.buffer].filter((b) => b !== null);
  postMessage({ type: "done", job, csv, ics }, transfer);
}

onmessage = ({ data }) => {
  if (data.type === "modules") {
    modules = { plovex: new WebAssembly.Module(data.plovex), ics: new WebAssembly.Module(data.ics) };
    return;
  }
  try {
    convert(data);
  } catch (e) {
    postMessage({ type: "failed", job: data.job, error: String(e && e.message ? e.message : e) });
  }
};
