#!/bin/bash
# The manual page renders without warnings, and the README and the manual
# quote the usage text and every message as the program writes them.
#   docs_test.sh PLOVEX SOURCE_DIR
set -eu
plovex=$1 source=$2
command -v groff >/dev/null || exit 77
man=$source/doc/plovex.1

warnings=$(groff -man -ww -z "$man" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
text=$(groff -man -Tascii -rLL=200n -P-cbou "$man" 2>/dev/null)

status=0
# The usage text as the program writes it, less its CRs.
usage=$(bash -c 'exec -a plovex "$0" 2>&1' "$plovex" | tr -d '\r' || true)
while IFS= read -r line; do
  [ -z "$line" ] && continue
  grep -qxF "    $line" "$source/README.md" || { echo "README lacks the usage line '$line'"; status=1; }
  stripped=${line% }  # the manual cannot show a trailing blank
  grep -qF "$stripped" <<<"$text" || { echo "the manual lacks the usage line '$stripped'"; status=1; }
done <<<"$usage"

# The fixed words of every other message.
for words in "Cannot open input file '" "Cannot open output file '" "Cannot read input file '" \
  "Cannot write output file '" "' is the input file" "Output file '" "Syntax error " \
  ": unexpected end of line!" "' expected!" "<***HERE***>" "Memory allocation problems." "Aborted!"; do
  grep -qF -- "$words" "$source/README.md" || { echo "README lacks \"$words\""; status=1; }
  grep -qF -- "$words" <<<"$text" || { echo "the manual lacks \"$words\""; status=1; }
done
exit $status
