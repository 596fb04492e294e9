#!/bin/sh
# A real calendar client imports the example's calendar: khal, in a
# configuration of its own, lists its first days as they are in the
# export, and a second import updates the events instead of doubling them;
# a whole day is listed as an all-day event, an event of no length as one.
#   khal_test.sh PLOVEX_ICS SOURCE_DIR
set -eu
ics=$1 source=$2
command -v khal >/dev/null || { echo "khal is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/calendar"
cat >"$work/config" <<CONFIG
[calendars]
[[plovex]]
path = $work/calendar
type = calendar
[locale]
timeformat = %H:%M
dateformat = %Y-%m-%d
longdateformat = %Y-%m-%d
datetimeformat = %Y-%m-%d %H:%M
longdatetimeformat = %Y-%m-%d %H:%M
local_timezone = UTC
default_timezone = UTC
[sqlite]
path = $work/khal.db
CONFIG
SOURCE_DATE_EPOCH=0 "$ics" "$source/examples/sample.ozw" "$work/sample.ics"
khal -c "$work/config" import --batch -a plovex "$work/sample.ics"
khal -c "$work/config" import --batch -a plovex "$work/sample.ics"
test "$(ls "$work/calendar" | wc -l)" -eq 24 || { echo "the second import doubled the events"; exit 1; }

khal -c "$work/config" list 2024-01-08 2024-01-10 >"$work/list"
printf '%s\n' "Monday, 2024-01-08" "09:00-09:30 Weekly planning @Board1 ⏰" \
  "12:30-13:30 Lunch :: Lunch	with Ann and the new hires" "Tuesday, 2024-01-09" \
  "08:00-17:00 Offsite strategy day @Harbour ⏰" "Wednesday, 2024-01-10" \
  "14:00-14:15 Call supplier re: invoice #4471 ⏰" >"$work/expected"
diff "$work/expected" "$work/list"

# A whole day, written 0:00 to 23:59, is an all-day event: no times, only
# the blank before where they would be.
khal -c "$work/config" list 2024-02-01 2024-02-01 >"$work/list"
printf '%s\n' "Thursday, 2024-02-01" " Office closed (holiday)" >"$work/expected"
diff "$work/expected" "$work/list"

# A reminder of no length is shown so, not as an hour.
printf '20300603,"9:00","9:00","8:55","Take pills","Y"\r\n' >"$work/zero.ozw"
SOURCE_DATE_EPOCH=0 "$ics" "$work/zero.ozw" "$work/zero.ics"
khal -c "$work/config" import --batch -a plovex "$work/zero.ics"
khal -c "$work/config" list 2030-06-03 2030-06-03 >"$work/list"
printf '%s\n' "Monday, 2030-06-03" "09:00-09:00 Take pills ⏰" >"$work/expected"
diff "$work/expected" "$work/list"
echo "khal imported the example's 24 events, twice, lists its first days as the export has them, a whole day as all-day and a zero-length event as one"
