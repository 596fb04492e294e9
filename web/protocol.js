// The messages between the page and its workers, each made here alone.
//
// Page to worker: module(bytes), the module of the program the worker
// runs, then convert(job, program, file, { codePage, zone }, rest,
// leaveOut); program is "csv" (plovex) or "ics" (plovex-ics); `zone` ""
// for floating times, else plovex-ics's --zone; `rest` is "" for a conversion,
// or "leave" (plovex, leaving out the lines of `leaveOut` and its own
// faulty ones) and "skip" (plovex-ics --skip-faulty) for the files of the
// rest of a faulty export.
//
// Worker to page: progress(job, program, fraction), from 0 to 1 over the
// worker's whole work, reading included; then done(job, program, result),
// or failed(job, program, error) where the worker itself could not go on
// (unreadable: the file could not be read).
//
// A result: status and message, as the program ended; facts, as it
// reported them (factsOf in run.js); for a file made, its size, and files
// (each a Blob and its size) or tooLarge (why the browser cannot hold
// them); where a conversion by plovex-ics met a faulty line, faulty and
// readable, every faulty line (its line and text) and the count of
// appointments that can be read, as plovex-ics --check reports them; for
// a calendar that Google Calendar would not take whole, imports, its files
// (as files) for that importer.

export const Message = {
  module: (bytes) => ({ type: "module", bytes }),
  convert: (job, program, file, { codePage = "", zone = "" } = {}, rest = "", leaveOut = []) =>
    ({ type: "convert", job, program, file, codePage, zone, rest, leaveOut }),
  progress: (job, program, fraction) => ({ type: "progress", job, program, fraction }),
  done: (job, program, result) => ({ type: "done", job, program, result }),
  failed: (job, program, error, unreadable = false) => ({ type: "failed", job, program, error, unreadable }),
};
