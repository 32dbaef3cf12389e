#!/usr/bin/env bash
# The manual pages as man shows them: no raw control bytes (a form feed typed
# where the \f escape was meant prints as garbage), and nothing groff warns of
# as man shows them on a UTF-8 terminal (preconv reads the pages' Polish letters).
#   man_pages_test.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
  if bad=$(grep -nP '[\x00-\x08\x0b-\x1f\x7f]' "$page"); then
    echo "$page: raw control bytes on these lines:" >&2
    cat -A <<<"$bad" >&2
    status=1
  fi
  warnings=$(groff -man -ww -k -Tutf8 -z "$page" 2>&1)
  if [[ -n $warnings ]]; then
    echo "$page: groff warns:" >&2
    echo "$warnings" >&2
    status=1
  fi
done
exit "$status"
