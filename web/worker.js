// The page's worker: runs one program on one export (run.js) and sends
// back its result (protocol.js), with its progress on the way, so that the
// page stays responsive however long the export. The page runs one worker
// for each program, side by side.
import { FILE_LIMIT, IMPORT_EVENTS, IMPORT_LIMIT, blobsOf } from "./outputs.js";
import { Message } from "./protocol.js";
import { FileUnreadable, readFile } from "./read.js";
import { runProgram } from "./run.js";

let programModule = null;

// The bytes a program's writes are expected to reach, per byte of export,
// for the progress bar alone.
const GROWTH = { csv: 1.9, ics: 2.6 };
// Of the worker's whole work: reading the file, the program reading its
// input, then writing its output.
const READ_SHARE = 0.2, INPUT_SHARE = 0.2;

async function convert({ job, program, file, codePage, zone, rest, leaveOut }) {
  let shown = -1;
  const progress = (fraction) => {
    const percent = Math.min(99, Math.floor(100 * fraction));
    if (percent <= shown) return;
    shown = percent;
    postMessage(Message.progress(job, program, percent / 100));
  };
  const input = await readFile(file, (f) => progress(READ_SHARE * f));
  const total = Math.max(1, input.length);
  // The output's chunks become Blobs once written, so that the browser,
  // not this worker's memory, holds them.
  const run = runProgram(programModule, {
    program, input, codePage, zone, rest, leaveOut,
    fileLimit: FILE_LIMIT,
    importLimits: program === "ics" ? [IMPORT_LIMIT, IMPORT_EVENTS] : null,
    seal: (chunk) => new Blob([chunk]),
    onIo: (kind, at) => progress(kind === "read" ? READ_SHARE + INPUT_SHARE * Math.min(1, at / total)
      : READ_SHARE + INPUT_SHARE + (1 - READ_SHARE - INPUT_SHARE) * Math.min(1, at / (GROWTH[program] * total))),
  });
  const result = { status: run.status, message: run.message, facts: run.facts };
  // A faulty line: every one of them, as a check names them.
  if (program === "ics" && !rest && run.status !== 0 && run.facts.line && run.facts.export !== "no") {
    const check = runProgram(programModule, { program, input, codePage, zone, rest: "check" });
    if (check.facts.faulty.length > 0) Object.assign(result, { faulty: check.facts.faulty, readable: check.facts.count });
  }
  if (run.status === 0 && run.output !== undefined) {
    result.size = run.output.size;
    Object.assign(result, blobsOf(run.output.slices(), run.output.size, run.facts,
      program === "csv" ? "text/csv" : "text/calendar"));
    // The calendar in files for Google Calendar, where one would not do.
    if (run.facts.imports.length > 0) {
      result.imports = blobsOf(run.output.slices(), run.output.size, { ...run.facts, cuts: run.facts.imports },
        "text/calendar");
    }
  }
  postMessage(Message.done(job, program, result));
}

onmessage = ({ data }) => {
  if (data.type === "module") {
    programModule = new WebAssembly.Module(data.bytes);
    return;
  }
  convert(data).catch((e) => {
    postMessage(Message.failed(data.job, data.program, String(e && e.message ? e.message : e),
      e instanceof FileUnreadable));
  });
};
