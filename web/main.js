// The page: takes an export from a drop or the file chooser, reads it,
// has two workers convert it, one a program, and offers the two files
// they give, with a preview of the first appointments. Nothing leaves the
// computer: the page's policy forbids every connection.

const $ = (id) => document.getElementById(id);
const PREVIEW_ROWS = 10;

// The two modules, inlined in the page as base64.
function moduleBytes(id) {
  const text = atob($(id).textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}
const modules = { plovex: moduleBytes("plovex-wasm"), ics: moduleBytes("plovex-ics-wasm") };
const workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));

let workers = [];
let job = 0;
let links = [];
let results = {};
let percents = {};

// Two workers for each file, one a program, side by side; those still
// converting another file are ended at once.
function newWorkers() {
  for (const w of workers) w.terminate();
  results = {};
  percents = { csv: 0, ics: 0 };
  workers = ["csv", "ics"].map(() => {
    const worker = new Worker(workerUrl);
    worker.onmessage = ({ data }) => {
      if (data.job !== job) return;
      if (data.type === "progress") {
        percents[data.program] = data.percent;
        showProgress(`Converting ${current.name}`, Math.floor((percents.csv + percents.ics) / 2));
      } else if (data.type === "done") {
        results[data.program] = data.result;
        if (results.csv && results.ics) showResult(results);
      } else {
        $("status").hidden = true;
        showFault("csv-fault", `The page could not convert the file: ${data.error}`);
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      $("status").hidden = true;
      showFault("csv-fault", `The page could not convert the file: ${e.message}`);
    };
    worker.postMessage({ type: "modules", plovex: modules.plovex.slice(0), ics: modules.ics.slice(0) });
    return worker;
  });
}

let current = null;

function reset() {
  for (const url of links) URL.revokeObjectURL(url);
  links = [];
  for (const id of ["csv-fault", "ics-fault"]) {
    $(id).hidden = true;
    $(id).textContent = "";
  }
  $("result").hidden = true;
  for (const id of ["csv-link", "ics-link", "code-page-note"]) $(id).hidden = true;
  $("preview-body").replaceChildren();
}

function showProgress(stage, percent) {
  $("status").hidden = false;
  $("stage").textContent = stage;
  $("progress").value = percent;
  $("progress").textContent = `${percent}%`;
}

function showFault(id, message) {
  $(id).hidden = false;
  $(id).textContent = message;
}

// EXPORT.OZW gives EXPORT.csv and EXPORT.ics.
function named(file, extension) {
  const base = file.name.replace(/\.[^.]*$/, "") || file.name || "export";
  return `${base}.${extension}`;
}

async function readWithProgress(file) {
  const bytes = new Uint8Array(file.size);
  const reader = file.stream().getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > bytes.length) throw new Error("the file grew while it was read");
    bytes.set(value, at);
    at += value.length;
    showProgress(`Reading ${file.name}`, Math.floor((100 * at) / Math.max(1, file.size)));
  }
  return bytes.buffer.slice(0, at);
}

async function convertFile(file) {
  reset();
  current = file;
  const mine = ++job;
  newWorkers();
  showProgress(`Reading ${file.name}`, 0);
  let bytes;
  try {
    bytes = await readWithProgress(file);
  } catch (e) {
    if (mine !== job) return;
    $("status").hidden = true;
    showFault("csv-fault", `The file could not be read: ${e.message}`);
    return;
  }
  if (mine !== job) return;
  showProgress(`Converting ${file.name}`, 0);
  const codePage = $("codepage").value;
  const copy = bytes.slice(0);
  workers[0].postMessage({ type: "convert", job: mine, program: "csv", bytes, codePage }, [bytes]);
  workers[1].postMessage({ type: "convert", job: mine, program: "ics", bytes: copy, codePage }, [copy]);
}

function offer(id, result, name, type) {
  const link = $(id);
  const url = URL.createObjectURL(new Blob([new Uint8Array(result.buffer, 0, result.size)], { type }));
  links.push(url);
  link.href = url;
  link.download = name;
  link.querySelector(".name").textContent = name;
  link.querySelector(".size").textContent = sizeText(result.size);
  link.hidden = false;
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function showResult({ csv, ics }) {
  $("status").hidden = true;
  const file = current;
  if (csv.status !== 0) showFault("csv-fault", csv.message || `plovex ended with status ${csv.status}`);
  // The same fault said twice would say nothing more.
  if (ics.status !== 0 && ics.message !== csv.message)
    showFault("ics-fault", ics.message || `plovex-ics ended with status ${ics.status}`);
  if (csv.status !== 0 && ics.status !== 0) return;
  $("result").hidden = false;
  const rows = csv.status === 0 ? csvRows(new Uint8Array(csv.buffer, 0, csv.size)) : null;
  const texts = ics.status === 0 ? icsTexts(new Uint8Array(ics.buffer, 0, ics.size)) : [];
  if (rows) {
    offer("csv-link", csv, named(file, "csv"), "text/csv");
    const n = rows.count;
    $("count").textContent = `${n} appointment${n === 1 ? "" : "s"} in ${file.name}.`;
    preview(rows.first, texts);
  } else {
    $("count").textContent = `The calendar of ${file.name}.`;
  }
  if (ics.status === 0) offer("ics-link", ics, named(file, "ics"), "text/calendar");
  $("code-page-note").hidden = !ics.cp437;
}

// The CSV lists the appointments last first: its count, and the first
// appointments' columns in export order.
function csvRows(bytes) {
  let count = 0;
  for (let i = 0; i < bytes.length; i++) if (bytes[i] === 0x0a) count++;
  // The last lines hold the first appointments: from where the last
  // PREVIEW_ROWS lines start.
  let start = bytes.length;
  for (let lines = 0; start > 0; start--) {
    if (bytes[start - 1] === 0x0a) {
      if (lines === PREVIEW_ROWS) break;
      lines++;
    }
  }
  const tail = decodeText(bytes.subarray(start)).split("\r\n").filter((l) => l !== "");
  return { count, first: tail.slice(-PREVIEW_ROWS).reverse().map(csvColumns) };
}

function decodeText(bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

const unescapeCsv = (s) => s.replace(/\\(["rn])/g, (_, c) => (c === "r" ? "\r" : c === "n" ? "\n" : '"'));

// The eleven columns of a line. The number columns and the location hold
// no quote; the short description is the start of the description.
function csvColumns(line) {
  const head = line.match(/^"([^"]*)","([^"]*)","([^"]*)","([^"]*)","([^"]*)",/);
  const tail = line.match(/,"([^"]*)","([^"]*)","([^"]*)","([^"]*)"$/);
  if (!head || !tail) return null;
  const middle = line.slice(head[0].length, line.length - tail[0].length);
  let description = middle;
  for (let k = middle.indexOf('","'); k >= 0; k = middle.indexOf('","', k + 1)) {
    const short = middle.slice(1, k), full = middle.slice(k + 3, -1);
    if (full.startsWith(short)) {
      description = full;
      break;
    }
  }
  const [, date, start, end, alarm, lead] = head;
  return { date, start, end, alarm: alarm === "1", lead, description: unescapeCsv(description), location: tail[1] };
}

// The texts of the calendar's first events, as the chosen code page reads
// them: each event's DESCRIPTION, else its SUMMARY.
function icsTexts(bytes) {
  const head = new TextDecoder().decode(bytes.subarray(0, Math.min(bytes.length, 64 * 1024)));
  const lines = head.replace(/\r\n[ \t]/g, "").split("\r\n");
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
      const value = line
        .slice(colon + 1)
        .replace(/\\([\\;,nN])/g, (_, c) => (c === "n" || c === "N" ? "\n" : c));
      if (name === "SUMMARY") event.summary = value;
      else if (name === "DESCRIPTION") event.description = value;
    }
  }
  return texts;
}

const clock = (hhmm) => (/^\d{4}$/.test(hhmm) ? `${hhmm.slice(0, 2)}:${hhmm.slice(2)}` : hhmm);
const day = (d) => (/^\d{8}$/.test(d) ? `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6)}` : d);

function preview(rows, texts) {
  const body = $("preview-body");
  rows.forEach((row, i) => {
    if (!row) return;
    const tr = document.createElement("tr");
    const text = texts[i] !== undefined ? texts[i] : row.description;
    for (const value of [day(row.date), clock(row.start), clock(row.end), text, row.location,
                         row.alarm ? clock(row.lead) : "none"]) {
      const td = document.createElement("td");
      td.textContent = value;
      tr.append(td);
    }
    body.append(tr);
  });
  $("preview").hidden = body.children.length === 0;
}

$("file").addEventListener("change", () => {
  const file = $("file").files[0];
  if (file) convertFile(file);
  $("file").value = "";
});
const drop = $("drop");
drop.addEventListener("dragover", (e) => {
  e.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  const file = e.dataTransfer.files[0];
  if (file) convertFile(file);
});
// The code page changes the calendar: the same file is converted again.
$("codepage").addEventListener("change", () => {
  if (current) convertFile(current);
});
