// Running one of the programs, plovex or plovex-ics, on an export in
// memory: its command line, its folder, and what it reports. The program
// tells the page what it found (the count of appointments, the line a
// fault is on, the code page the calendar read) in a file of its own,
// named by PLOVEX_REPORT, which only the page sets; the page shows those
// facts and works none of them out itself.
import { MemoryFile, runWasi } from "./wasi.js";

const REPORT = "report";

// The facts of a report, "name=value" a line: count and line as numbers,
// the rest as words.
export function factsOf(text) {
  const facts = {};
  for (const line of text.split("\n")) {
    const eq = line.indexOf("=");
    if (eq <= 0) continue;
    const [name, value] = [line.slice(0, eq), line.slice(eq + 1)];
    facts[name] = name === "count" || name === "line" ? Number(value) : value;
  }
  return facts;
}

// Runs `program` ("csv" or "ics") of `module` on `input`. `seal` takes
// each chunk of the output once written (wasi.js); `onIo(kind, at)` is told
// how far the program has read its input or written its output. Gives the
// status, the message (its CR LF as LF), the facts, and the output file.
export function runProgram(module, { program, input, codePage = "", seal = null, onIo = () => {} }) {
  const output = program === "csv" ? "out.csv" : "out.ics";
  const args = program === "csv" ? ["plovex", "in.ozw", output]
    : ["plovex-ics", ...(codePage ? ["-c", codePage] : []), "in.ozw", output];
  const files = new Map([["in.ozw", new MemoryFile(input)], [output, new MemoryFile(new Uint8Array(0), 0, seal)]]);
  const run = runWasi(module, {
    args,
    files,
    env: { PLOVEX_REPORT: REPORT },
    onIo: (kind, fd, at) => {
      if (fd > 2) onIo(kind, at);
    },
  });
  const message = new TextDecoder().decode(run.stderr).replace(/\r?\n$/, "").replace(/\r\n/g, "\n");
  const report = files.get(REPORT);
  const facts = report ? factsOf(new TextDecoder().decode(report.bytes())) : {};
  return { status: run.status, message, facts, output: files.get(output) };
}
