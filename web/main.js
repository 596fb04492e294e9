// The page: takes exports from a drop anywhere on it or from the file
// chooser, one or several, and converts them one after another, each with
// two workers side by side, one a program; each export gets its own result:
// its count, the programs' messages, its two files and a preview of its
// first appointments. Nothing leaves the computer: the page's policy
// forbids every connection.

const $ = (id) => document.getElementById(id);
const count = new Intl.NumberFormat("en");

// The two modules, inlined in the page as base64.
function moduleBytes(id) {
  const text = atob($(id).textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}
const modules = { plovex: moduleBytes("plovex-wasm"), ics: moduleBytes("plovex-ics-wasm") };
const workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));

// The code page is remembered between visits, where the browser lets the
// page keep anything.
const CODE_PAGE_KEY = "plovex.codepage";
try {
  const kept = localStorage.getItem(CODE_PAGE_KEY);
  if (kept !== null && [...$("codepage").options].some((o) => o.value === kept)) $("codepage").value = kept;
} catch {
  // Nothing kept: the automatic choice.
}

// Each export's job: its file, its card, its state ("waiting", "running",
// "done", "cancelled"), its workers while it runs, its results.
const jobs = [];
let nextJob = 1;

// A job's card, fresh, waiting its turn.
function newCard(job) {
  job.card = $("job-template").content.firstElementChild.cloneNode(true);
  Object.assign(job, { state: "waiting", workers: [], results: {}, urls: [] });
  part(job, ".job-name").textContent = job.file.name;
  part(job, ".cancel").addEventListener("click", () => cancel(job));
  setStage(job, "Waiting for the exports before it", 0);
  return job.card;
}

function add(files) {
  for (const file of files) {
    const job = { id: nextJob++, file };
    $("jobs").append(newCard(job));
    jobs.push(job);
  }
  next();
}

const part = (job, selector) => job.card.querySelector(selector);

function setStage(job, text, percent) {
  part(job, ".status").hidden = false;
  part(job, ".stage").textContent = text;
  part(job, "progress").value = percent;
  part(job, "progress").textContent = `${percent}%`;
}

// The next waiting job starts once none runs.
function next() {
  if (jobs.some((j) => j.state === "running")) return;
  const job = jobs.find((j) => j.state === "waiting");
  if (job) start(job);
}

function start(job) {
  job.state = "running";
  job.results = {};
  const percents = { csv: 0, ics: 0 };
  const stages = { csv: "read", ics: "read" };
  setStage(job, `Reading ${job.file.name}`, 0);
  const codePage = $("codepage").value;
  job.codePage = codePage;
  job.workers = ["csv", "ics"].map((program) => {
    const worker = new Worker(workerUrl);
    worker.onmessage = ({ data }) => {
      if (job.state !== "running" || data.job !== job.id) return;
      if (data.type === "progress") {
        percents[program] = data.percent;
        stages[program] = data.stage;
        const reading = stages.csv === "read" || stages.ics === "read";
        setStage(job, `${reading ? "Reading" : "Converting"} ${job.file.name}`,
          Math.floor((percents.csv + percents.ics) / 2));
      } else if (data.type === "done") {
        job.results[program] = data.result;
        if (job.results.csv && job.results.ics) finish(job);
      } else {
        job.results = { failed: data.error };
        finish(job);
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      if (job.state !== "running") return;
      job.results = { failed: e.message || "its worker stopped" };
      finish(job);
    };
    // Each worker compiles the one module it runs.
    worker.postMessage({ type: "module", bytes: (program === "csv" ? modules.plovex : modules.ics).slice(0) });
    worker.postMessage({ type: "convert", job: job.id, program, file: job.file, codePage });
    return worker;
  });
}

function stopWorkers(job) {
  for (const w of job.workers) w.terminate();
  job.workers = [];
}

function cancel(job) {
  if (job.state !== "waiting" && job.state !== "running") return;
  stopWorkers(job);
  job.state = "cancelled";
  part(job, ".status").hidden = true;
  part(job, ".count").textContent = `${job.file.name} was not converted: cancelled.`;
  announce(`${job.file.name}: cancelled.`);
  next();
}

function announce(text) {
  $("announce").textContent = text;
}

// EXPORT.OZW gives EXPORT.csv and EXPORT.ics.
function named(file, extension) {
  const base = file.name.replace(/\.[^.]*$/, "") || file.name || "export";
  return `${base}.${extension}`;
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

// A file too large for one download comes in several, each a link of
// its own: EXPORT-1.ics, EXPORT-2.ics and so on.
function offer(job, selector, result, file, extension) {
  const template = part(job, selector);
  const several = result.files.length > 1;
  const blank = template.cloneNode(true);
  let after = template;
  result.files.forEach(({ blob, size }, i) => {
    const link = i === 0 ? template : blank.cloneNode(true);
    const name = several ? named(file, extension).replace(/(\.[^.]*)$/, `-${i + 1}$1`) : named(file, extension);
    const url = URL.createObjectURL(blob);
    job.urls.push(url);
    link.href = url;
    link.download = name;
    link.querySelector(".name").textContent = name;
    link.querySelector(".size").textContent = sizeText(size);
    if (several) link.querySelector(".kind").textContent += `, part ${i + 1} of ${result.files.length}`;
    link.hidden = false;
    if (i > 0) after.after(link);
    after = link;
  });
  if (several) {
    const note = part(job, extension === "csv" ? ".csv-parts" : ".ics-parts");
    note.textContent = extension === "csv" ?
      `The CSV file (${sizeText(result.size)}) comes in ${result.files.length} files, each of whole lines: ` +
        "import them one after another." :
      `The calendar (${sizeText(result.size)}) comes in ${result.files.length} files, each a whole calendar ` +
        "of some of the events: import them one after another into the same calendar.";
    note.hidden = false;
  }
}

function fault(job, selector, lead, message) {
  const box = part(job, selector);
  box.hidden = false;
  box.querySelector(".fault-lead").textContent = lead;
  box.querySelector(".message").textContent = message;
  box.setAttribute("role", "alert");
}

// What the browser could not hold: the file is made but cannot be offered.
function tooLarge(job, what, result) {
  return `The browser has no room for ${what} of ${job.file.name} (${sizeText(result.size)}). ` +
    "A private window may keep files in memory alone: try one that is not private, or the command-line " +
    "programs plovex and plovex-ics, which convert exports of any size.";
}

function finish(job) {
  stopWorkers(job);
  job.state = "done";
  part(job, ".status").hidden = true;
  const { csv, ics, failed } = job.results;
  const name = job.file.name;
  if (failed) {
    fault(job, ".csv-fault", "The page could not convert the file:", failed);
    announce(`${name}: the page could not convert it.`);
    return next();
  }
  const csvMessage = csv.message || `plovex ended with status ${csv.status}`;
  // A syntax error quotes its line; the page says which one it is.
  const where = csv.line ? ` The fault is on line ${count.format(csv.line)} of the file.` : "";
  const icsMessage = ics.message || `plovex-ics ended with status ${ics.status}`;
  if (csv.status !== 0 && ics.status !== 0 && csvMessage === icsMessage) {
    fault(job, ".csv-fault", `Neither file could be made.${where}`, csvMessage);
  } else {
    if (csv.status !== 0) fault(job, ".csv-fault", `The CSV file could not be made.${where}`, csvMessage);
    if (ics.status !== 0) {
      const lead = csv.status === 0 ? "The CSV file is made, but the calendar could not be:" :
        "The calendar could not be made:";
      fault(job, ".ics-fault", lead, icsMessage);
    }
  }
  const made = [];
  if (csv.status === 0 && csv.count === 0) {
    part(job, ".count").textContent = `No appointments in ${name}: it holds no appointment line.`;
    announce(`${name}: no appointments.`);
    return next();
  }
  if (csv.status === 0) {
    part(job, ".count").textContent = `${count.format(csv.count)} appointment${csv.count === 1 ? "" : "s"} in ${name}.`;
    if (csv.files) {
      offer(job, ".csv-link", csv, job.file, "csv");
      made.push("the CSV file");
    } else {
      fault(job, ".csv-fault", "The CSV file could not be offered:", tooLarge(job, "the CSV file", csv));
    }
  } else if (ics.status === 0) {
    part(job, ".count").textContent = `The calendar of ${name}.`;
  }
  if (ics.status === 0) {
    if (ics.files) {
      offer(job, ".ics-link", ics, job.file, "ics");
      made.push("the calendar");
    } else {
      fault(job, ".ics-fault", "The calendar could not be offered:", tooLarge(job, "the calendar", ics));
    }
    part(job, ".code-page-note").hidden = job.codePage !== "" || csv.utf8 !== false;
  }
  if (csv.status === 0) preview(job, csv.rows.map(csvColumns), ics.status === 0 ? ics.texts : null);
  announce(made.length > 0 ? `${part(job, ".count").textContent} Ready: ${made.join(" and ")}.` :
    `${name}: not converted.`);
  updateAll();
  next();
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

const clock = (hhmm) => (/^\d{4}$/.test(hhmm) ? `${hhmm.slice(0, 2)}:${hhmm.slice(2)}` : hhmm);
const day = (d) => (/^\d{8}$/.test(d) ? `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6)}` : d);

// The first appointments as the CSV holds them, their texts as the
// calendar reads them where it was made.
function preview(job, rows, texts) {
  const body = part(job, "tbody");
  rows.forEach((row, i) => {
    if (!row) return;
    const tr = document.createElement("tr");
    const text = texts && texts[i] !== undefined ? texts[i] : row.description;
    for (const value of [day(row.date), clock(row.start), clock(row.end), text, row.location,
                         row.alarm ? clock(row.lead) : "none"]) {
      const td = document.createElement("td");
      td.textContent = value;
      tr.append(td);
    }
    body.append(tr);
  });
  // The title stays the box's width, where the table may be wider and
  // scroll; each table's region has a name of its own, as a landmark must.
  part(job, ".table-title").textContent = texts ? "The first appointments" :
    "The first appointments, as the CSV file holds them (the calendar could not be made)";
  part(job, ".table").setAttribute("aria-label", `The first appointments of ${job.file.name}, export ${jobs.indexOf(job) + 1}`);
  part(job, ".table").hidden = part(job, ".table-title").hidden = body.children.length === 0;
}

// "Download all" where more than one file is offered.
function links() {
  return [...document.querySelectorAll(".download")].filter((a) => !a.hidden);
}
function updateAll() {
  const offered = links();
  $("all").hidden = offered.length < 2;
  $("download-all").textContent = `Download all (${offered.length} files)`;
}
$("download-all").addEventListener("click", async () => {
  for (const link of links()) {
    link.click();
    // One download at a time: browsers refuse a burst of them.
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
});

$("file").addEventListener("change", () => {
  add([...$("file").files]);
  $("file").value = "";
});
// Dropped anywhere: a file left to the browser would replace the page.
document.addEventListener("dragover", (e) => {
  e.preventDefault();
  $("drop").classList.add("over");
});
document.addEventListener("dragleave", (e) => {
  if (e.relatedTarget === null) $("drop").classList.remove("over");
});
document.addEventListener("drop", (e) => {
  e.preventDefault();
  $("drop").classList.remove("over");
  const files = [...(e.dataTransfer?.files || [])];
  if (files.length > 0) add(files);
});
// The code page changes the calendar: the last export is converted again.
$("codepage").addEventListener("change", () => {
  try {
    localStorage.setItem(CODE_PAGE_KEY, $("codepage").value);
  } catch {
    // Not kept: the choice holds for this visit.
  }
  const last = jobs[jobs.length - 1];
  if (last && (last.state === "done" || last.state === "running")) redo(last);
});

function redo(job) {
  stopWorkers(job);
  for (const url of job.urls) URL.revokeObjectURL(url);
  const old = job.card;
  job.id = nextJob++;
  old.replaceWith(newCard(job));
  updateAll();
  next();
}
