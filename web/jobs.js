// Each export's job, apart from how its card looks: the states it moves
// through, its progress, the names of its files, and what its card says
// of the programs' results. What it says of a file comes from the
// programs: their status, their message and the facts they reported.

// A job waits its turn, runs, and is done (with its results, whatever
// they say) or cancelled; done or cancelled, it may run again (a new code
// page) or be removed. Every change of state goes through move().
const MOVES = {
  waiting: ["running", "cancelled", "removed"],
  running: ["done", "cancelled", "waiting", "removed"],
  done: ["waiting", "removed"],
  cancelled: ["waiting", "removed"],
  removed: [],
};

export function move(job, to) {
  if (!MOVES[job.state].includes(to)) throw new Error(`a job cannot go from ${job.state} to ${to}`);
  job.state = to;
}

export const busy = (job) => job.state === "waiting" || job.state === "running";

// One bar a job, over both programs' work, from 0 to 100, never back.
export class Progress {
  constructor() {
    this.fractions = { csv: 0, ics: 0 };
    this.percent = 0;
  }
  set(program, fraction) {
    this.fractions[program] = Math.max(this.fractions[program], fraction);
    this.percent = Math.max(this.percent, Math.floor(50 * (this.fractions.csv + this.fractions.ics)));
    return this.percent;
  }
}

// EXPORT.OZW gives EXPORT.csv and EXPORT.ics; while a card of that name
// is on the page, another EXPORT.OZW (from another folder, say) gives
// EXPORT (2).csv and EXPORT (2).ics. `bases` are the cards' names so far.
export function baseFor(bases, fileName) {
  const base = fileName.replace(/\.[^.]*$/, "") || fileName || "export";
  const taken = new Set(bases.map((b) => b.toLowerCase()));
  let n = 1;
  while (taken.has((n === 1 ? base : `${base} (${n})`).toLowerCase())) n++;
  return n === 1 ? base : `${base} (${n})`;
}

// The name of file `i` of `count` that an output comes in.
export function fileName(base, extension, i, count) {
  return count > 1 ? `${base}-${i + 1}.${extension}` : `${base}.${extension}`;
}

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

const count = new Intl.NumberFormat("en");

export const CODE_PAGES = {
  437: "code page 437 (DOS, United States)",
  850: "code page 850 (DOS, Western Europe)",
  1252: "code page 1252 (Windows, Western Europe)",
  "utf-8": "UTF-8",
};

// What the card says of the code page the calendar read, as plovex-ics
// reported it; `chosen` the code page asked for ("" for automatic), `kept`
// whether that choice was kept from an earlier visit.
export function codePageNote(facts, chosen, kept) {
  const read = CODE_PAGES[facts.codepage] || facts.codepage;
  if (facts.ascii === "yes") return `The texts are plain ASCII, which every code page reads alike.`;
  if (chosen) {
    return `The calendar reads the texts as ${read}, as chosen above` +
      (kept ? ", a choice kept from an earlier visit." : ".") +
      " If letters look wrong in it, choose the export's code page above.";
  }
  if (facts.mark === "utf-8") return `The calendar reads the texts as UTF-8, as the byte-order mark at the export's start says.`;
  if (facts.codepage === "utf-8") return "The calendar reads the texts as UTF-8: every text is UTF-8.";
  return `The texts are not UTF-8, so the calendar reads them as ${read}. ` +
    "If letters look wrong in it, choose the export's code page above.";
}

// What a card says of an export `name` once its programs are done:
// `results` is { csv, ics }, each a program's result (protocol.js), or
// { unreadable: true } where the file could not be read, or { failed }
// where a worker could not go on. Gives the faults to show (csv, ics:
// each { lead, message, folded } or null), the count's text, whether any
// file is made, and the short text said aloud.
export function verdictOf(name, results) {
  const none = { faults: { csv: null, ics: null }, made: false };
  if (results.unreadable) {
    const lead = `${name} could not be read: it was moved or changed after it was chosen. Choose it again.`;
    return { ...none, faults: { csv: { lead, message: "" }, ics: null }, said: lead };
  }
  if (results.folder) {
    const lead = `${name} is a folder: choose the exports in it, or drop them here.`;
    return { ...none, faults: { csv: { lead, message: "" }, ics: null }, said: lead };
  }
  if (results.failed) {
    return { ...none, faults: { csv: { lead: "The page could not convert the file:", message: results.failed }, ics: null },
      said: `${name}: the page could not convert it.` };
  }
  const { csv, ics } = results;
  const csvMessage = csv.message || `plovex ended with status ${csv.status}`;
  const icsMessage = ics.message || `plovex-ics ended with status ${ics.status}`;
  const line = csv.facts.line || ics.facts.line;
  const where = line ? ` The fault is on line ${count.format(line)} of the file.` : "";
  const faults = { csv: null, ics: null };
  if (csv.status !== 0 && (csv.facts.export === "no" || ics.facts.export === "no") && ics.status !== 0) {
    faults.csv = { lead: `${name} is not an organizer's export: its first line is no appointment. ` +
      "Choose the export itself, the .ozw file the organizer wrote.", message: csvMessage, folded: true };
  } else if (csv.status !== 0 && csv.facts.mark === "utf-8" && csv.facts.line === 1) {
    faults.csv = { lead: "The CSV file could not be made: the export begins with a byte-order mark, which an " +
      "editor adds when it saves a file as UTF-8. The organizer's own format has no such mark, so plovex reads " +
      "it as part of the first line, as the organizer would." + (ics.status === 0 ? " The calendar skips it." : ""),
    message: csvMessage };
  } else if (csv.status !== 0 && ics.status !== 0 && csvMessage === icsMessage) {
    faults.csv = { lead: `Neither file could be made.${where}`, message: csvMessage };
  } else if (csv.status !== 0) {
    faults.csv = { lead: `The CSV file could not be made.${csv.facts.line ? where : ""}`, message: csvMessage };
  }
  if (ics.status !== 0 && !(csv.status !== 0 && (csvMessage === icsMessage || faults.csv.folded))) {
    const lead = csv.status === 0 ? "The CSV file is made, but the calendar could not be:" :
      "The calendar could not be made:";
    faults.ics = { lead, message: icsMessage };
  }
  const appointments = csv.status === 0 ? csv.facts.count : ics.status === 0 ? ics.facts.count : undefined;
  const made = csv.status === 0 || ics.status === 0;
  let countText = "";
  if (appointments === 0) countText = `No appointments in ${name}: it holds no appointment line.`;
  else if (appointments !== undefined)
    countText = `${count.format(appointments)} appointment${appointments === 1 ? "" : "s"} in ${name}.`;
  return { faults, made: made && appointments !== 0, whole: csv.status === 0 && ics.status === 0,
    count: countText, said: countText || `${name}: not converted.` };
}

// What is said once a batch of several exports is done.
export function batchSummary(jobs) {
  const converted = jobs.filter((j) => j.state === "done" && j.verdict.whole).length;
  const cancelled = jobs.filter((j) => j.state === "cancelled").length;
  const failed = jobs.length - converted - cancelled;
  const counts = [`${converted} converted`];
  if (failed > 0) counts.push(`${failed} could not be`);
  if (cancelled > 0) counts.push(`${cancelled} cancelled`);
  return `${jobs.length} exports: ${counts.join(", ")}.`;
}
