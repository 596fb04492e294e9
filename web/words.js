import { baseOf } from "./jobs.js";

// All the page says, in one place: what a card says of the programs'
// results (their status, their message and the facts they reported), of
// its files and its state, and what is said aloud. Nothing here is worked
// out from the files themselves.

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

// The zone choice's own line for this computer's zone, and what the card
// says of the times its calendar holds.
export const zoneOption = (zone) => `${zone}: this computer's zone`;
export function zoneNote(zone, kept) {
  if (!zone) return "";
  return `Its times are in UTC, each by the rules ${zone} had on its date, as chosen above` +
    (kept ? ", a choice kept from an earlier visit." : ".");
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
// What is said once a batch of several exports is done, as their cards
// say it: converted, no appointments, the same file as a card above,
// could not be, cancelled.
export function batchSummary(jobs) {
  const done = jobs.filter((j) => j.state === "done");
  const converted = done.filter((j) => j.verdict.whole && j.verdict.made && !j.sameAs).length;
  const empty = done.filter((j) => j.verdict.whole && !j.verdict.made).length;
  const same = done.filter((j) => j.sameAs).length;
  const cancelled = jobs.filter((j) => j.state === "cancelled").length;
  const failed = jobs.length - converted - empty - same - cancelled;
  const counts = [`${converted} converted`];
  if (empty > 0) counts.push(`${empty} without appointments`);
  if (same > 0) counts.push(`${same} the same as one above`);
  if (failed > 0) counts.push(`${failed} could not be`);
  if (cancelled > 0) counts.push(`${cancelled} cancelled`);
  return `${jobs.length} exports: ${counts.join(", ")}.`;
}

// What a card says of its own state and files.
export const waitingText = "Waiting for the exports before it";
export const convertingText = (name) => `Converting ${name}`;
export const cancelledText = (name) => `${name} was not converted: cancelled.`;
export const renamedText = (base) =>
  `Its files are named ${base}, apart from those of the export of the same name before it.`;
export const fileOfText = (i, count) => `, file ${i + 1} of ${count}`;
export const cancelLabel = (name) => `Cancel ${name}`;
export const removeLabel = (name) => `Remove ${name}`;
// Named by the card's file, and where two cards have one name, by the name
// its files take, which no other card's have.
export const tableLabel = (name, base) =>
  base === baseOf(name) ? `The first appointments of ${name}` : `The first appointments of ${name}, as ${base}`;
export const sameFileText = (name) => `${name} is the same file as a card above, converted alike: its files are there.`;
export const unofferedLead = (extension) =>
  extension === "csv" ? "The CSV file could not be offered:" : "The calendar could not be offered:";
export const whatOf = (extension) => (extension === "csv" ? "the CSV file" : "the calendar");

// An output in several files, as the program cut it.
export function partsText(extension, size, count) {
  return extension === "csv" ?
    `The CSV file (${sizeText(size)}) comes in ${count} files, each of whole lines: ` +
      "import them one after another." :
    `The calendar (${sizeText(size)}) comes in ${count} files, each a whole calendar ` +
      "of some of the events: import them one after another into the same calendar.";
}

// What the browser could not hold: the file is made but cannot be offered.
export function tooLargeText(what, name, size) {
  return `The browser has no room for ${what} of ${name} (${sizeText(size)}). ` +
    "A private window may keep files in memory alone: try one that is not private, or the command-line " +
    "programs plovex and plovex-ics, which convert exports of any size.";
}

export const tableTitle = (fromCalendar) => (fromCalendar ? "The first appointments, as the calendar holds them" :
  "The first appointments, as the CSV file holds them (the calendar could not be made)");

export const downloadAllText = (count) => `Download all (${count} files)`;

// What is said aloud: a job cancelled or removed; once it is done, its
// verdict, then the files it offers.
export const cancelledSaid = (name) => `${name}: cancelled.`;
export const removedSaid = (name) => `${name}: removed.`;
export function readyText(said, offered) {
  return offered.length > 0 ? `${said} Ready: ${offered.join(" and ")}.` : said;
}

// A faulty export: every faulty line, as plovex-ics --check named them, and
// the files of the rest, which the user asks for.
export const shownFaulty = 10;
const lines = (n) => `${count.format(n)} faulty line${n === 1 ? "" : "s"}`;
const appointmentsOf = (n) => `${count.format(n)} appointment${n === 1 ? "" : "s"}`;
export function faultyLead(name, faulty, readable) {
  return `${name} has ${lines(faulty)}, each named below as the programs name it` +
    (readable > 0 ? `; its other ${appointmentsOf(readable)} can be converted without them.` : ": no line can be read.");
}
export const faultyMore = (n) => `and ${lines(n)} more, not shown here.`;
export const restButton = (readable) => `Convert the other ${appointmentsOf(readable)}`;
export const faultySaid = (name, faulty, readable) =>
  `${name}: ${lines(faulty)}.` + (readable > 0 ? ` Its other ${appointmentsOf(readable)} can be converted.` : "");
// Which lines the files of the rest leave out: the first few, then a count.
export function restNote(appointments, left) {
  const shown = left.slice(0, shownFaulty).map((n) => count.format(n));
  const list = shown.length === 1 ? shown[0] : `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`;
  return `The files of the rest hold ${appointmentsOf(appointments)}: they leave out line${left.length === 1 ? "" : "s"} ` +
    `${list}${left.length > shownFaulty ? ` and ${count.format(left.length - shownFaulty)} more` : ""}.`;
}
export const restBase = (base) => `${base} (rest)`;
// The calendar in files for an importer that takes no larger one.
export const importBase = (base) => `${base} (Google)`;
export const importKind = "Download for Google Calendar, which takes files of at most 1 MB";
export const importSummary = (count) => `In ${count} files for Google Calendar`;
export const importText = (count) =>
  `For Google Calendar, the calendar also comes in ${count} files of at most 1,000,000 bytes and 1,000 events: ` +
  "import them one after another into the same calendar.";
export const restKind = (extension) => (extension === "csv" ?
  "Download the CSV file of the rest, for the program the export came from" :
  "Download the calendar file of the rest, for today's calendars");
export const restSaid = (name, appointments) => `${name}: the files of the other ${appointmentsOf(appointments)} are ready.`;

