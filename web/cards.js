// A job's card on the page: made from the template, then shown as the job
// moves (jobs.js). What it says comes from words.js.
import { baseOf, fileName } from "./jobs.js";
import {
  cancelLabel, cancelledText, convertingText, faultyLead, faultyMore, fileOfText, importBase, importKind, importSummary, importText,
  partsText, removeLabel, renamedText,
  restBase, restButton, restKind, restNote, sameFileText, shownFaulty, sizeText, tableLabel, tableTitle, tooLargeText,
  unofferedLead, waitingText, whatOf,
} from "./words.js";

const byId = (id) => document.getElementById(id);
const part = (job, selector) => job.card.querySelector(selector);

export function announce(text) {
  byId("announce").textContent = text;
}

// A new card for the job, waiting its turn; its controls named by its file.
export function newCard(job, { onCancel, onRemove, onRest }) {
  job.card = byId("job-template").content.firstElementChild.cloneNode(true);
  const name = job.file.name;
  part(job, ".job-name").textContent = name;
  part(job, ".cancel").setAttribute("aria-label", cancelLabel(name));
  part(job, ".remove").setAttribute("aria-label", removeLabel(name));
  part(job, "progress").setAttribute("aria-label", convertingText(name));
  part(job, ".cancel").addEventListener("click", () => onCancel(job));
  part(job, ".remove").addEventListener("click", () => onRemove(job));
  part(job, ".rest").addEventListener("click", () => onRest(job));
  showStage(job, waitingText, 0);
  return job.card;
}

export function showStage(job, text, percent) {
  part(job, ".status").hidden = false;
  part(job, ".stage").textContent = text;
  part(job, "progress").value = percent;
  part(job, "progress").textContent = `${percent}%`;
}

// The job is over: its bar goes, the user may remove its card.
function ended(job) {
  part(job, ".status").hidden = true;
  part(job, ".remove-row").hidden = false;
}

export function showCancelled(job) {
  ended(job);
  part(job, ".count").textContent = cancelledText(job.file.name);
  // The Cancel button is gone: the keyboard's place goes to what took it.
  part(job, ".count").focus();
}

function showFault(job, selector, { lead, message, folded }) {
  const box = part(job, selector);
  box.hidden = false;
  box.querySelector(".fault-lead").textContent = lead;
  box.querySelector(".message").textContent = message;
  box.querySelector(".said").hidden = message === "";
  box.querySelector(".said").open = !folded;
  box.setAttribute("role", "alert");
}

// The output's files, each a link; a file too large for one download
// comes in several: EXPORT-1.ics, EXPORT-2.ics and so on. `kind` is ""
// for the export's files, "rest-" for those of its rest.
function offer(job, extension, result, kind = "", base = job.base, note = partsText(extension, result.size, result.files.length)) {
  const template = part(job, `.${kind}${extension}-link`);
  const files = result.files;
  const several = files.length > 1;
  const blank = template.cloneNode(true);
  let after = template;
  files.forEach(({ blob, size }, i) => {
    const link = i === 0 ? template : blank.cloneNode(true);
    const name = fileName(base, extension, i, files.length);
    const url = URL.createObjectURL(blob);
    job.urls.push(url);
    link.href = url;
    link.download = name;
    link.querySelector(".name").textContent = name;
    link.querySelector(".size").textContent = sizeText(size);
    if (several) link.querySelector(".kind").textContent += fileOfText(i, files.length);
    link.hidden = false;
    if (i > 0) after.after(link);
    after = link;
  });
  if (several) {
    const box = part(job, `.${kind}${extension}-parts`);
    box.textContent = note;
    box.hidden = false;
  }
}

// A link of its own, made as the export's are, told apart by its words:
// for the files of the rest, and the calendar's files for an importer.
function linkLike(job, extension, kind, words) {
  const link = part(job, `.${extension}-link`).cloneNode(true);
  link.className = `download ${kind}${extension}-link`;
  link.hidden = true;
  link.removeAttribute("href");
  link.removeAttribute("download");
  link.querySelector(".kind").textContent = words;
  return link;
}

// The calendar's files for Google Calendar, behind their count: their
// links are made once asked for, so that hundreds of them cost nothing
// until then.
function offerForImport(job, result) {
  const box = part(job, ".import");
  part(job, ".import-summary").textContent = importSummary(result.files.length);
  box.hidden = false;
  box.addEventListener("toggle", () => {
    if (part(job, ".import-ics-link")) return;
    part(job, ".import-files").append(linkLike(job, "ics", "import-", importKind));
    offer(job, "ics", result, "import-", importBase(job.base), importText(result.files.length));
  });
}

function showPreview(job, rows, fromCalendar) {
  const body = part(job, "tbody");
  for (const row of rows) {
    const tr = document.createElement("tr");
    for (const value of row) {
      const td = document.createElement("td");
      td.textContent = value;
      tr.append(td);
    }
    body.append(tr);
  }
  // The title stays the box's width, where the table may be wider and
  // scroll; each table's region has a name of its own, as a landmark must.
  part(job, ".table-title").textContent = tableTitle(fromCalendar);
  part(job, ".table").setAttribute("aria-label", tableLabel(job.file.name, job.base));
  part(job, ".table").hidden = part(job, ".table-title").hidden = rows.length === 0;
}

// The card of a job that is done: `verdict` from words.js, `rows` the
// preview's, `note` what is said of the code page (or "").
export function showDone(job, verdict, rows, note) {
  ended(job);
  const { csv, ics } = job.results;
  if (verdict.faults.csv) showFault(job, ".csv-fault", verdict.faults.csv);
  if (verdict.faults.ics) showFault(job, ".ics-fault", verdict.faults.ics);
  part(job, ".count").textContent = verdict.count || "";
  if (!verdict.made) return;
  if (job.sameAs) {
    part(job, ".renamed").textContent = sameFileText(job.file.name);
    part(job, ".renamed").hidden = false;
    return;
  }
  if (job.base !== baseOf(job.file.name)) {
    part(job, ".renamed").textContent = renamedText(job.base);
    part(job, ".renamed").hidden = false;
  }
  for (const [extension, result] of [["ics", ics], ["csv", csv]]) {
    if (result.status !== 0) continue;
    if (result.files) offer(job, extension, result);
    else showFault(job, `.${extension}-fault`,
      { lead: unofferedLead(extension), message: tooLargeText(whatOf(extension), job.file.name, result.size) });
  }
  if (ics.status === 0 && ics.imports?.files) offerForImport(job, { ...ics.imports, size: ics.size });
  part(job, ".code-page-note").textContent = note;
  part(job, ".code-page-note").hidden = note === "";
  if (rows) showPreview(job, rows, ics.status === 0);
}

// Every faulty line of a faulty export, the first few in full, and what
// asks for the files of the rest.
export function showFaulty(job, faulty, readable) {
  const box = part(job, ".faulty");
  box.hidden = false;
  box.setAttribute("role", "alert");
  part(job, ".faulty-lead").textContent = faultyLead(job.file.name, faulty.length, readable);
  for (const { text } of faulty.slice(0, shownFaulty)) {
    const li = document.createElement("li");
    const pre = document.createElement("pre");
    pre.className = "message";
    pre.textContent = text;
    li.append(pre);
    part(job, ".faulty-lines").append(li);
  }
  part(job, ".faulty-more").textContent = faultyMore(faulty.length - shownFaulty);
  part(job, ".faulty-more").hidden = faulty.length <= shownFaulty;
  part(job, ".rest").textContent = restButton(readable);
  part(job, ".rest").hidden = readable === 0;
}

// The files of the rest, once made: offered beside what the card says of
// the lines they leave out.
export function showRest(job, { csv, ics }, left) {
  part(job, ".rest").hidden = true;
  ended(job);
  const base = restBase(job.base);
  // Links of their own, made as the export's are, told apart by their words.
  const files = part(job, ".rest-files");
  for (const extension of ["ics", "csv"]) files.append(linkLike(job, extension, "rest-", restKind(extension)));
  files.hidden = false;
  for (const [extension, result] of [["ics", ics], ["csv", csv]]) {
    if (result.status !== 0) continue;
    if (result.files) offer(job, extension, result, "rest-", base);
    else showFault(job, `.${extension}-fault`,
      { lead: unofferedLead(extension), message: tooLargeText(whatOf(extension), job.file.name, result.size) });
  }
  part(job, ".rest-note").textContent = restNote(ics.facts.count, left);
  part(job, ".rest-note").hidden = false;
}

