#!/usr/bin/env bash
# Runs a test program; when it failed only because LeakSanitizer's own tracer crashed at exit
# ("Tracer caught signal", after every test passed), runs it once more. That crash is the tool's,
# seen now and then in programs with software-GL threads; any other failure stands.
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/leak_check_retry.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && grep -q '^Tracer caught signal' "$log" &&
  grep -q 'LeakSanitizer has encountered a fatal error' "$log" && ! grep -q '\[  FAILED  \]' "$log"; then
  echo "leak_check_retry.sh: LeakSanitizer's tracer crashed at exit; running the program again" >&2
  "$@"
  status=$?
fi
exit "$status"
