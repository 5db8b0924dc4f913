#!/usr/bin/env bash
# Runs the Wine suite N times, each in a fresh prefix, and says how many runs passed and which
# tests failed. With --load a real-time loop takes one core for 60 ms of every 100 ms beside
# it, as a busy station or CI machine would. Not part of scripts/test.sh; build first
# (scripts/test.sh, or cmake --preset windows && cmake --build --preset windows).
#   scripts/soak-tests.sh N [--load] [-R REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${1:?usage: scripts/soak-tests.sh N [--load] [-R REGEX]}
shift
load=0
filter=()
while (($#)); do
    case $1 in
        --load) load=1 ;;
        -R) filter=(-R "$2"); shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

. scripts/wine-prefix.sh
results="$root/build/windows/soak"
rm -rf "$results"
mkdir -p "$results"

stall_pid=
stop_stall() { if [[ -n $stall_pid ]]; then kill "$stall_pid" 2>/dev/null || true; wait "$stall_pid" 2>/dev/null || true; fi; }
prefix=
cleanup() {
    stop_stall
    if [[ -n $prefix ]]; then kv_wine_prefix_stop "$prefix"; fi
}
trap cleanup EXIT
if ((load)); then
    # Real-time priority (as root) so the loop really takes the core from everything else.
    chrt -f 10 perl -MTime::HiRes=time,sleep -e \
        'while (1) { my $t = time; 1 while time - $t < 0.06; sleep 0.04 }' &
    stall_pid=$!
    echo "== CPU stall running beside the suite (pid $stall_pid)"
fi

passed=0
declare -A failed_tests
for run in $(seq "$runs"); do
    prefix="$root/build/windows/soak-prefix-$run"
    kv_wine_prefix_stop "$prefix"
    rm -rf "$prefix"
    kv_wine_prefix_start "$prefix"
    log="$results/run-$run.log"
    started=$(date +%s)
    if ctest --preset windows --output-on-failure "${filter[@]}" >"$log" 2>&1; then
        passed=$((passed + 1))
        echo "run $run: passed in $(( $(date +%s) - started )) s"
    else
        # The test programs that failed, and the cases inside them.
        names=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' "$log" | sort -u | tr '\n' ' ')
        cases=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')
        echo "run $run: FAILED in $(( $(date +%s) - started )) s: $names ${cases:+($cases)} (log: $log)"
        for name in $names $cases; do failed_tests[$name]=$(( ${failed_tests[$name]:-0} + 1 )); done
    fi
    kv_wine_prefix_stop "$prefix"
    rm -rf "$prefix"
    prefix=
done

echo "== $passed of $runs runs passed$( ((load)) && echo " (with a CPU stall beside them)")"
for name in "${!failed_tests[@]}"; do echo "   failed ${failed_tests[$name]} time(s): $name"; done
((passed == runs))
