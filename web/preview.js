// The first appointments for the card's table, as the programs reported
// them (run.js): nothing is read off their outputs here.

const clock = (hhmm) => (/^\d{4}$/.test(hhmm) ? `${hhmm.slice(0, 2)}:${hhmm.slice(2)}` : hhmm);
const day = (d) => (/^\d{8}$/.test(d) ? `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6)}` : d);

// The table's rows: date, start, end and alarm as the CSV holds them, the
// text and the location as the calendar holds them where it was made (the
// calendar's are the ones people will see), else the CSV's own.
// `appointments` are plovex's (date, start, end, alarm, lead, short and
// full description, location), `events` plovex-ics's (text, location).
export function previewRows(appointments, events) {
  return appointments.map(([date, start, end, alarm, lead, , description, location], i) => {
    const event = events && events[i];
    return [day(date), clock(start), clock(end), event ? event[0] : description, event ? event[1] : location,
      alarm === "1" ? clock(lead) : "none"];
  });
}
