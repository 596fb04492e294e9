// Running one of the programs, plovex or plovex-ics, on an export in
// memory: its command line, its folder, and what it reports. The program
// tells the page what it found (the count of appointments, the line a
// fault is on, the code page the calendar read, its first appointments as
// its output holds them, where its output must be cut into files) in a
// file of its own, named by PLOVEX_REPORT, which only the page sets; the
// page shows those facts and works none of them out itself.
import { MemoryFile, runWasi } from "./wasi.js";

const REPORT = "report";
const NUMBERS = new Set(["count", "line", "head", "tail"]);

// The texts of a fact of several (src/io/report.h): split at each
// semicolon that no backslash escapes, each escape taken back.
export function textsOf(value) {
  const texts = [""];
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c === "\\" && i + 1 < value.length) {
      const next = value[++i];
      texts[texts.length - 1] += next === "n" || next === "N" ? "\n" : next;
    } else if (c === ";") {
      texts.push("");
    } else {
      texts[texts.length - 1] += c;
    }
  }
  return texts;
}

// plovex's texts are the export's own bytes: shown as UTF-8 where they
// are, else as Windows-1252 shows every byte.
const utf8 = new TextDecoder("utf-8", { fatal: true });
const latin = new TextDecoder("windows-1252");
function decoded(bytes) {
  try {
    return utf8.decode(bytes);
  } catch {
    return latin.decode(bytes);
  }
}

// The facts of a report, "name=value" a line: count, line, head and tail
// as numbers, each appointment (plovex) and event (plovex-ics) as its
// texts, each faulty line (plovex-ics --check) as its number and words,
// the cuts as a list of offsets, the rest as words.
export function factsOf(bytes) {
  const facts = { appointments: [], events: [], cuts: [], imports: [], faulty: [] };
  for (let start = 0; start < bytes.length;) {
    const stop = bytes.indexOf(0x0a, start);
    const end = stop < 0 ? bytes.length : stop;
    const line = decoded(bytes.subarray(start, end));
    start = end + 1;
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    const [name, value] = [line.slice(0, eq), line.slice(eq + 1)];
    if (name === "appointment") facts.appointments.push(textsOf(value));
    else if (name === "event") facts.events.push(textsOf(value));
    else if (name === "cut") facts.cuts.push(Number(value));
    else if (name === "import") facts.imports.push(Number(value));
    else if (name === "faulty") {
      const [number, text] = textsOf(value);
      facts.faulty.push({ line: Number(number), text });
    }
    else facts[name] = NUMBERS.has(name) ? Number(value) : value;
  }
  return facts;
}

// Runs `program` ("csv" or "ics") of `module` on `input`. `seal` takes
// each chunk of the output once written (wasi.js); `onIo(kind, at)` is told
// how far the program has read its input or written its output;
// `fileLimit`, where given, the largest file the output is offered in;
// `importLimits`, the bytes and events of the files a calendar is offered
// in for an importer; `zone`, plovex-ics's --zone for a calendar.
// `rest`: plovex-ics names every faulty line (`check`) or writes the
// calendar of the others (`skip`); plovex leaves out the lines of
// `leaveOut`, and its own faulty ones. Gives the status, the message (its
// CR LF as LF), the facts, and the output file.
export function runProgram(module, {
  program, input, codePage = "", zone = "", seal = null, onIo = () => {}, fileLimit = 0, importLimits = null, rest = "",
  leaveOut = [],
}) {
  const output = program === "csv" ? "out.csv" : "out.ics";
  const check = rest === "check";
  const mode = check ? ["--check"] : rest === "skip" ? ["--skip-faulty"] : [];
  // A check writes no calendar, and takes no zone.
  const args = program === "csv" ? ["plovex", "in.ozw", output]
    : ["plovex-ics", ...(codePage ? ["-c", codePage] : []), ...(zone && !check ? ["--zone", zone] : []), ...mode,
      "in.ozw", ...(check ? [] : [output])];
  const files = new Map([["in.ozw", new MemoryFile(input)], [output, new MemoryFile(new Uint8Array(0), 0, seal)]]);
  const run = runWasi(module, {
    args,
    files,
    env: {
      PLOVEX_REPORT: REPORT,
      ...(fileLimit > 0 ? { PLOVEX_FILE_LIMIT: String(fileLimit) } : {}),
      ...(importLimits ? { PLOVEX_IMPORT_LIMIT: String(importLimits[0]), PLOVEX_IMPORT_EVENTS: String(importLimits[1]) }
        : {}),
      ...(program === "csv" && rest ? { PLOVEX_LEAVE_OUT: leaveOut.join(",") } : {}),
    },
    onIo: (kind, fd, at) => {
      if (fd > 2) onIo(kind, at);
    },
  });
  const message = new TextDecoder().decode(run.stderr).replace(/\r?\n$/, "").replace(/\r\n/g, "\n");
  const report = files.get(REPORT);
  const facts = factsOf(report ? report.bytes() : new Uint8Array(0));
  return { status: run.status, message, facts, output: files.get(output) };
}
