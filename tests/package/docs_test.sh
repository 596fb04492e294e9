#!/bin/bash
# The manual pages render without warnings from groff and without any
# message of mandoc's lint, its style level included; the manuals quote
# the usage texts and every message as the programs write them; the
# README's first screen says how to install and run, and its links lead
# somewhere; the version and the license are said alike everywhere.
#   docs_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 source=$2
command -v groff >/dev/null || exit 77
status=0

for page in plovex plovex-ics; do
  warnings=$(groff -man -ww -z "$build/$page.1" 2>&1)
  if command -v mandoc >/dev/null; then
    warnings+=$(mandoc -Tlint "$build/$page.1" 2>&1 || true)
  fi
  if [ -n "$warnings" ]; then
    echo "$warnings"
    status=1
  fi
done
render() { groff -man -Tascii -rLL=200n -P-cbou "$build/$1.1" 2>/dev/null; }
plovex_text=$(render plovex)
ics_text=$(render plovex-ics)

# plovex's usage text as the program writes it, in the manual line by
# line; plovex-ics's in the page that shows its files.
usage=$(bash -c 'exec -a plovex "$0" 2>&1' "$build/plovex" | tr -d '\r' || true)
while IFS= read -r line; do
  [ -z "$line" ] && continue
  stripped=${line% }  # the manual cannot show a trailing blank
  grep -qF "$stripped" <<<"$plovex_text" || { echo "the manual lacks the usage line '$stripped'"; status=1; }
done <<<"$usage"
while IFS= read -r line; do
  [ -z "$line" ] && continue
  grep -qF -- "$line" "$source/doc/calendar.md" || { echo "doc/calendar.md lacks plovex-ics's usage line '$line'"; status=1; }
done < <(bash -c 'exec -a plovex-ics "$0" --help' "$build/plovex-ics")

# The fixed words of every other message, in the manuals.
check() {  # manual-text words...
  local text=$1
  shift
  for words in "$@"; do
    grep -qF -- "$words" <<<"$text" || { echo "a manual lacks \"$words\""; status=1; }
  done
}
check "$plovex_text" "Cannot open input file '" "Cannot open output file '" "Cannot read input file '" \
  "Cannot write output file '" "' is the input file" "Output file '" "Syntax error " \
  ": unexpected end of line!" "' expected!" "<***HERE***>" "Memory allocation problems." "Aborted!"
check "$ics_text" " is not a calendar date" " is outside 1900 to 2155" ": the date is missing" \
  ": the date lacks its month or day" ": the start time is negative" ": the end time is negative" \
  ": the alarm time is negative" "Unknown code page '" "': use 437, 850, 1252 or utf-8" \
  "SOURCE_DATE_EPOCH is not a count of seconds: '" "Cannot write standard output" ", in a calendar:" \
  " faulty lines in '" " appointments can be read" "No faulty line in '" " appointments written to '" \
  " faulty lines left out" "Unknown time zone '" "': name one of the time-zone database, as Europe/Berlin" \
  "Not a size for --max-size: '" "Not a count for --max-events: '" "The event of the appointment on " \
  " bytes: a file of at most " " bytes cannot hold it with the calendar's head and end" "The calendar is in " \
  "Left as they were, from an earlier run: " "The calendar would take " " files, and this system lets a run hold " \
  " open: name a larger --max-size or --max-events" "Cannot write a calendar in files to '" "': name a file"

# The README's first screen says what the programs do, how to install
# them and how to run them; every page it links to is there.
head -n 40 "$source/README.md" | grep -q '^## Install' || { echo "README: no Install on its first screen"; status=1; }
head -n 40 "$source/README.md" | grep -qF 'plovex in.ozw out.csv' || { echo "README: no run on its first screen"; status=1; }
for link in $(grep -o '](\([^)]*\))' "$source/README.md" | sed 's/^](//; s/)$//'); do
  [ -e "$source/$link" ] || { echo "README links to $link, which is not there"; status=1; }
done

# One version, CMake's, wherever it shows; the license said wherever a
# user looks; the sections a Unix user looks for in a manual page.
version=$(sed -n 's/.*plovex_version = "\(.*\)";/\1/p' "$build/generated/version.h")
[ "$("$build/plovex-ics" --version)" = "plovex-ics $version" ] || { echo "plovex-ics --version is not $version"; status=1; }
head -n 1 "$source/NEWS" | grep -qF "plovex $version" || { echo "NEWS does not begin with plovex $version"; status=1; }
for page in plovex plovex-ics; do
  head -n 1 "$build/$page.1" | grep -qF "\"plovex $version\"" || { echo "$page.1 does not show $version"; status=1; }
done
grep -q '^MIT License$' "$source/LICENSE" && grep -q 'the plovex developers' "$source/LICENSE" || { echo "LICENSE is not the MIT license of the plovex developers"; status=1; }
grep -q '^License: Expat$' "$source/cmake/copyright" || { echo "the package's copyright file lacks the license"; status=1; }
grep -qF 'MIT license' "$source/README.md" || { echo "README does not name the license"; status=1; }
for text in "$plovex_text" "$ics_text"; do
  grep -q '^LICENSE' <<<"$text" && grep -qF 'MIT' <<<"$text" || { echo "a manual does not name the license"; status=1; }
done
for section in "SEE ALSO" STANDARDS HISTORY CAVEATS; do
  grep -q "^$section" <<<"$plovex_text" || { echo "plovex.1 lacks $section"; status=1; }
done
grep -qF '.ci/run' "$source/CONTRIBUTING.md" || { echo "CONTRIBUTING.md does not say how CI runs"; status=1; }
exit $status
