// Each export's job, apart from how its card looks and what it says
// (words.js): the states it moves through, its progress and the names of
// its files.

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
// The name an export's files take, before any other card's is told apart.
export const baseOf = (fileName) => fileName.replace(/\.[^.]*$/, "") || fileName || "export";

export function baseFor(bases, fileName) {
  const base = baseOf(fileName);
  const taken = new Set(bases.map((b) => b.toLowerCase()));
  let n = 1;
  while (taken.has((n === 1 ? base : `${base} (${n})`).toLowerCase())) n++;
  return n === 1 ? base : `${base} (${n})`;
}

// The name of file `i` of `count` that an output comes in, numbered with
// as many digits as the last, so that the names sort in order, as
// plovex-ics names a calendar's files.
export function fileName(base, extension, i, count) {
  return count > 1 ? `${base}-${String(i + 1).padStart(String(count).length, "0")}.${extension}` :
    `${base}.${extension}`;
}
