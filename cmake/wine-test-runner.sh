#!/bin/sh
# Runs one Windows test program under Wine with its output in a file, then shows it. Every
# Windows process inherits the Unix descriptors its parents had for output: one that a test
# started and that outlives it (a stuck system tool, say) would keep a pipe to CTest open, and
# CTest would wait for it until its time-out although the test program itself has ended.
out=$(mktemp "${TMPDIR:-/tmp}/kv-wine-test.XXXXXX") || exit 1
wine "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status
