// The page: takes exports from a drop anywhere on it or from the file
// chooser, one or several, and converts them one after another, each with
// two workers side by side, one a program; each export gets its own card
// (cards.js) with what the programs made of it (jobs.js). Nothing leaves
// the computer: the page's policy forbids every connection.
import { announce, newCard, showCancelled, showDone, showFaulty, showRest, showStage } from "./cards.js";
import { Progress, baseFor, busy, move } from "./jobs.js";
import { previewRows } from "./preview.js";
import { Message } from "./protocol.js";
import {
  batchSummary, cancelledSaid, codePageNote, convertingText, downloadAllText, faultySaid, readyText, removedSaid,
  restSaid, sameFileText, verdictOf, whatOf, zoneNote, zoneOption,
} from "./words.js";

const $ = (id) => document.getElementById(id);

// The two modules, inlined in the page as gzip in base64.
async function moduleBytes(id) {
  const text = atob($(id).textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"))).arrayBuffer();
}
const modules = { csv: moduleBytes("plovex-wasm"), ics: moduleBytes("plovex-ics-wasm") };
const handlers = { onCancel: (job) => cancel(job), onRemove: (job) => remove(job), onRest: (job) => rest(job) };
const workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));

// The code page is remembered between visits, where the browser lets the
// page keep anything; each card says when its calendar used a kept choice.
const CODE_PAGE_KEY = "plovex.codepage";
let keptCodePage = false;
try {
  const kept = localStorage.getItem(CODE_PAGE_KEY);
  if (kept && [...$("codepage").options].some((o) => o.value === kept)) {
    $("codepage").value = kept;
    keptCodePage = true;
  }
} catch {
  // Nothing kept: the automatic choice.
}

// The zones plovex-ics carries, this computer's first; floating times
// unless a zone was chosen, and kept, on an earlier visit.
const ZONE_KEY = "plovex.zone";
const zones = JSON.parse($("zones").textContent);
const ownZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
for (const zone of [...(zones.includes(ownZone) ? [ownZone] : []), ...zones]) {
  $("zone").append(new Option(zone === ownZone && $("zone").options.length === 1 ? zoneOption(zone) : zone, zone));
}
let keptZone = false;
try {
  const kept = localStorage.getItem(ZONE_KEY);
  if (kept && zones.includes(kept)) {
    $("zone").value = kept;
    keptZone = true;
  }
} catch {
  // Nothing kept: floating times.
}

// Every job of this visit, in the order given; the batch is those given
// since the page was last idle, summed up once all are done.
let jobs = [];
let batch = [];
let nextId = 1;

function add(files, folders = new Set()) {
  for (const file of files) {
    const job = { id: nextId++, file, base: null, sameAs: null, leaveOut: null, state: "waiting", workers: [], urls: [],
      folder: folders.has(file) };
    $("jobs").append(newCard(job, handlers));
    jobs.push(job);
    batch.push(job);
  }
  updateAll();
  next();
}

// The next waiting job starts once none runs; once none is left, the
// batch is summed up.
function next() {
  if (jobs.some((j) => j.state === "running")) return;
  const job = jobs.find((j) => j.state === "waiting");
  if (job) return start(job);
  if (batch.length > 1) announce(batchSummary(batch));
  batch = [];
  updateAll();
}

function start(job) {
  move(job, "running");
  // The files of the rest of a faulty export: its results stay.
  const rest = job.leaveOut !== null;
  const results = rest ? (job.restResults = {}) : (job.results = {});
  if (job.folder) {
    job.results = { folder: true };
    return finish(job);
  }
  const progress = new Progress();
  showStage(job, convertingText(job.file.name), 0);
  // The rest is read in the code page its export was.
  const codePage = rest ? job.codePage : $("codepage").value;
  job.codePage = codePage;
  job.keptCodePage = rest ? job.keptCodePage : keptCodePage && codePage !== "";
  const zone = rest ? job.zone : $("zone").value;
  job.zone = zone;
  job.keptZone = rest ? job.keptZone : keptZone && zone !== "";
  job.workers = ["csv", "ics"].map((program) => {
    const worker = new Worker(workerUrl);
    const settings = { codePage, zone };
    worker.onmessage = ({ data }) => {
      if (job.state !== "running" || data.job !== job.id) return;
      if (data.type === "progress") {
        showStage(job, convertingText(job.file.name), progress.set(program, data.fraction));
      } else if (data.type === "done") {
        results[program] = data.result;
        if (results.csv && results.ics) (rest ? finishRest : finish)(job);
      } else {
        job.results = data.unreadable ? { unreadable: true } : { failed: data.error };
        finish(job);
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      if (job.state !== "running") return;
      job.results = { failed: e.message || "its worker stopped" };
      finish(job);
    };
    // Each worker compiles the one module it runs, once the page has it.
    modules[program].then((bytes) => {
      worker.postMessage(Message.module(bytes.slice(0)));
      worker.postMessage(rest ? Message.convert(job.id, program, job.file, settings, program === "csv" ? "leave" : "skip",
        job.leaveOut) : Message.convert(job.id, program, job.file, settings));
    });
    return worker;
  });
}

function stopWorkers(job) {
  for (const w of job.workers) w.terminate();
  job.workers = [];
}

// The same file, as the browser gives it, converted the same way: its
// files would be those of the earlier card.
const sameFile = (a, b) => a.file.name === b.file.name && a.file.size === b.file.size &&
  a.file.lastModified === b.file.lastModified && a.codePage === b.codePage && a.zone === b.zone;

function finish(job) {
  stopWorkers(job);
  move(job, "done");
  const name = job.file.name;
  job.verdict = verdictOf(name, job.results);
  // A name is taken by a card that gives files, and only then; the same
  // file again gives none of its own.
  const giving = jobs.filter((j) => j !== job && j.state === "done" && j.verdict.made && !j.sameAs);
  job.sameAs = job.verdict.made ? giving.find((j) => sameFile(j, job)) ?? null : null;
  job.base = job.verdict.made && !job.sameAs ? baseFor(giving.map((j) => j.base), name) : null;
  const { csv, ics } = job.results;
  let rows = null, note = "";
  if (job.verdict.made && csv && ics) {
    if (csv.status === 0) rows = previewRows(csv.facts.appointments, ics.status === 0 ? ics.facts.events : null);
    if (ics.status === 0) {
      note = [codePageNote(ics.facts, job.codePage, job.keptCodePage), zoneNote(job.zone, job.keptZone)].filter(Boolean)
        .join(" ");
    }
  }
  showDone(job, job.verdict, rows, note);
  if (ics && ics.faulty) {
    showFaulty(job, ics.faulty, ics.readable);
    announce(faultySaid(name, ics.faulty.length, ics.readable));
    next();
    return;
  }
  const offered = job.base === null ? [] : [["ics", ics], ["csv", csv]].filter(([, r]) => r && r.status === 0 && r.files);
  announce(job.sameAs ? sameFileText(name) : readyText(job.verdict.said, offered.map(([extension]) => whatOf(extension))));
  next();
}

// The files of the rest, once both are made: they take a name then.
function finishRest(job) {
  stopWorkers(job);
  move(job, "done");
  const giving = jobs.filter((j) => j !== job && j.state === "done" && j.base !== null);
  job.base = job.base ?? baseFor(giving.map((j) => j.base), job.file.name);
  const left = job.leaveOut;
  job.leaveOut = null;
  showRest(job, job.restResults, left);
  announce(restSaid(job.file.name, job.restResults.ics.facts.count));
  updateAll();
  next();
}

// Asked for the files of the rest: every line plovex-ics found faulty is
// left out.
function rest(job) {
  if (job.state !== "done" || !job.results.ics?.faulty) return;
  job.leaveOut = job.results.ics.faulty.map((f) => f.line);
  move(job, "waiting");
  batch.push(job);
  next();
}

function cancel(job) {
  if (!busy(job)) return;
  stopWorkers(job);
  move(job, "cancelled");
  showCancelled(job);
  announce(cancelledSaid(job.file.name));
  next();
}

// A removed card lets its files go.
function remove(job) {
  stopWorkers(job);
  for (const url of job.urls) URL.revokeObjectURL(url);
  const after = jobs[jobs.indexOf(job) + 1];
  move(job, "removed");
  job.card.remove();
  jobs = jobs.filter((j) => j !== job);
  batch = batch.filter((j) => j !== job);
  job.results = null;
  announce(removedSaid(job.file.name));
  (after ? after.card.querySelector(".job-name") : $("file")).focus?.();
  updateAll();
  next();
}

// Done or under way, a job whose calendar the code page changes runs again
// with the new one: one made from plain ASCII texts stays as it is.
function redo(job) {
  stopWorkers(job);
  for (const url of job.urls) URL.revokeObjectURL(url);
  move(job, "waiting");
  Object.assign(job, { id: nextId++, urls: [], results: {}, verdict: null, base: null, sameAs: null, leaveOut: null });
  const old = job.card;
  old.replaceWith(newCard(job, handlers));
  batch.push(job);
}

// A new choice is kept for the next visit, where the browser lets the
// page keep anything, and redoes every card whose calendar it changes:
// those under way, and those whose calendar was made, unless `alike`.
function choiceChanged(key, value, alike = () => false) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Not kept: the choice holds for this visit.
  }
  for (const job of jobs) {
    const ics = job.results && job.results.ics;
    if (job.state === "running" || (job.state === "done" && ics && ics.status === 0 && !alike(ics))) redo(job);
  }
  updateAll();
  next();
}
// Plain ASCII texts read the same in every code page.
$("codepage").addEventListener("change", () => {
  keptCodePage = false;
  choiceChanged(CODE_PAGE_KEY, $("codepage").value, (ics) => ics.facts.ascii === "yes");
});
$("zone").addEventListener("change", () => {
  keptZone = false;
  choiceChanged(ZONE_KEY, $("zone").value);
});

// "Download all" once more than one file is offered and no export is
// under way; each file once, one at a time, the button off meanwhile.
let downloading = false;
// The calendar's files for Google Calendar are another form of a calendar
// already offered: not downloaded with the rest.
const offered = () => [...document.querySelectorAll(".download:not(.import-ics-link)")].filter((a) => !a.hidden);
function updateAll() {
  const links = offered();
  $("all").hidden = links.length < 2;
  $("download-all").textContent = downloadAllText(links.length);
  $("download-all").disabled = downloading || jobs.some(busy);
}
$("download-all").addEventListener("click", async () => {
  if (downloading) return;
  downloading = true;
  updateAll();
  for (const link of offered()) {
    link.click();
    // One download at a time: browsers refuse a burst of them.
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  downloading = false;
  updateAll();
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
  // A folder comes as a file that cannot be read; the browser says which.
  const folders = new Set();
  [...(e.dataTransfer?.items || [])].filter((item) => item.kind === "file").forEach((item, i) => {
    if (item.webkitGetAsEntry?.()?.isDirectory && files[i]) folders.add(files[i]);
  });
  if (files.length > 0) add(files, folders);
});
