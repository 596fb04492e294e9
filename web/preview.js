// The first appointments as the files hold them, for the card's table:
// read off the program's own output, never worked out again here.

const PREVIEW_ROWS = 10;

function decodeText(bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

// The CSV lists the appointments last first: its last lines hold the
// export's first appointments. `read` gives a slice's bytes.
export function csvLines(slices, read) {
  const tail = [];
  let lines = 0;
  for (let p = slices.length - 1; p >= 0 && lines <= PREVIEW_ROWS; p--) {
    const slice = read(slices[p]);
    let start = slice.length;
    while (start > 0 && lines <= PREVIEW_ROWS) {
      start--;
      if (slice[start] === 0x0a) lines++;
    }
    tail.unshift(slice.subarray(lines > PREVIEW_ROWS ? start + 1 : start));
  }
  const bytes = new Uint8Array(tail.reduce((n, t) => n + t.length, 0));
  tail.reduce((at, t) => (bytes.set(t, at), at + t.length), 0);
  return decodeText(bytes).split("\r\n").filter((l) => l !== "").slice(-PREVIEW_ROWS).reverse();
}

// The calendar's first events: each its text (DESCRIPTION, else SUMMARY)
// and its LOCATION, as the calendar holds them.
export function icsEvents(slices, read) {
  const head = [];
  for (let n = 0, i = 0; i < slices.length && n < 64 * 1024; n += head[head.length - 1].length, i++)
    head.push(read(slices[i].slice(0, 64 * 1024 - n)));
  const bytes = new Uint8Array(head.reduce((n, h) => n + h.length, 0));
  head.reduce((at, h) => (bytes.set(h, at), at + h.length), 0);
  const lines = new TextDecoder().decode(bytes).replace(/\r\n[ \t]/g, "").split("\r\n");
  const events = [];
  let event = null;
  for (const line of lines) {
    if (line === "BEGIN:VEVENT") event = { summary: "", description: "", location: "", inAlarm: false };
    else if (line === "BEGIN:VALARM" && event) event.inAlarm = true;
    else if (line === "END:VALARM" && event) event.inAlarm = false;
    else if (line === "END:VEVENT" && event) {
      events.push({ text: event.description || event.summary, location: event.location });
      event = null;
      if (events.length === PREVIEW_ROWS) break;
    } else if (event && !event.inAlarm) {
      const colon = line.indexOf(":");
      const name = line.slice(0, colon);
      const value = line.slice(colon + 1).replace(/\\([\\;,nN])/g, (_, c) => (c === "n" || c === "N" ? "\n" : c));
      if (name === "SUMMARY") event.summary = value;
      else if (name === "DESCRIPTION") event.description = value;
      else if (name === "LOCATION") event.location = value;
    }
  }
  return events;
}

const unescapeCsv = (s) => s.replace(/\\(["rn])/g, (_, c) => (c === "r" ? "\r" : c === "n" ? "\n" : '"'));

// The eleven columns of a line. The number columns and the location hold
// no quote; the short description is the start of the description.
export function csvColumns(line) {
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

// The table's rows: date, start, end and alarm from the CSV's lines, the
// description and the location from the calendar where it was made (the
// calendar's are the ones people will see), else the CSV's own.
export function previewRows(lines, events) {
  const rows = [];
  lines.forEach((line, i) => {
    const row = csvColumns(line);
    if (!row) return;
    const event = events && events[i];
    rows.push([day(row.date), clock(row.start), clock(row.end), event ? event.text : row.description,
      event ? event.location : row.location, row.alarm ? clock(row.lead) : "none"]);
  });
  return rows;
}
