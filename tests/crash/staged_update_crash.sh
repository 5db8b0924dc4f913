#!/usr/bin/env bash
# Crash test of a staged update under Wine: "apply-once" applies a signed update of 33 files
# and is killed with SIGKILL at many moments (while it plans, between the two renames of a
# file, while it writes a new copy, after a rename into place, after the last rename, and at
# moments spread over its run). Then "apply-once" runs once more, with the pending update left
# in place or taken away as an expired or withdrawn one would be. Afterwards the install
# folder holds every old file or every new file (never a mix: the replace is journaled and all
# or nothing), no file is torn or missing, no side file is left, and nothing behind a link
# inside the install folder was touched.
# Then the two ends of the health check after an applied update, the removal of the kept
# backups (commit) and the return of the previous files (rollback), are killed part-way the
# same way; the next "apply-once" finishes them from the journal: every file new with no
# backup left (commit), or every file old (rollback), or, killed before either began, the
# update still on trial with all its backups.
# Usage: staged_update_crash.sh UPDATER_EXE DEV_SECRET_KEY WORK_DIR DECISION_DRIVER_EXE   (WINEPREFIX set and started)
set -euo pipefail
updater_exe="$1"; key="$2"; work="$3"; driver_exe="$4"
here="$(cd "$(dirname "$0")" && pwd)"
[[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX/drive_c" ]] || { echo "WINEPREFIX must name a started prefix"; exit 1; }
. "$here/../../scripts/wine-prefix.sh"
export WINEDEBUG=-all

mkdir -p "$work"
cc -O2 -Wall -o "$work/kill_at" "$here/kill_at.c"

root="$WINEPREFIX/drive_c/kv-crash-test"
install="$root/install"
outside="$root/outside"
pristine="$root/pristine"
data="$WINEPREFIX/drive_c/ProgramData/Kestrivon/Client"
updates="$data/updates"
log="$data/logs/updater-service.log"
updater='C:\kv-crash-test\install\Kestrivon-Client-Updater.exe'
backups="$WINEPREFIX/drive_c/ProgramData/Kestrivon/ClientUpdater"
# The journal of the last replace and the backups it kept, in the protected folder, and the
# rollback records in the service's machine key.
forget_journal() {
    local value
    for value in RolledBackManifests LastRollback; do
        wine reg delete 'HKLM\SOFTWARE\Kestrivon\ClientUpdater' /v "$value" /f >/dev/null 2>&1 || true
    done
    rm -rf "$backups"
}
cleanup() {
    rm -rf "$root" "$updates/staging" "$updates/manifest.json" "$updates/manifest.json.sig" "$updates/pending-update.json"
    forget_journal
}
trap cleanup EXIT
cleanup

# The update, in manifest order: the client, two files in a folder that does not exist yet,
# then files two, one and no folders deep; 1 MiB each, so each phase takes a while.
files=(Kestrivon-Client.exe new/n1.dat new/n2.dat)
for n in 01 02 03 04; do files+=("lib/deep/d$n.dat"); done
for n in 01 02 03 04 05 06 07 08 09 10; do files+=("lib/l$n.dat"); done
for n in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16; do files+=("f$n.dat"); done

mkdir -p "$pristine/old/lib/deep" "$pristine/update/staging" "$outside"
declare -A old_digest new_digest
for f in "${files[@]}"; do
    mkdir -p "$(dirname "$pristine/update/staging/$f")"
    head -c 1048576 < <(yes "$f new") >"$pristine/update/staging/$f"
    new_digest[$f]=$(sha256sum "$pristine/update/staging/$f" | cut -d' ' -f1)
    if [[ $f != new/* ]]; then
        head -c 1048576 < <(yes "$f old") >"$pristine/old/$f"
        old_digest[$f]=$(sha256sum "$pristine/old/$f" | cut -d' ' -f1)
    fi
done
printf 'not part of the update\n' >"$pristine/old/keep.txt"
cp "$updater_exe" "$pristine/old/Kestrivon-Client-Updater.exe"
entries=""
for f in "${files[@]}"; do entries+="${entries:+,}{\"relative_path\":\"$f\",\"sha256\":\"${new_digest[$f]}\"}"; done
printf '{"version":"crash-test","files":[%s]}\n' "$entries" >"$pristine/update/manifest.json"
printf '{}' >"$pristine/update/pending-update.json"
minisign -S -s "$key" -m "$pristine/update/manifest.json" -x "$pristine/update/manifest.json.sig" -t "crash test" >/dev/null
# Side-file names behind a link: a walk through it would delete or rename them.
printf 'bait\n' >"$outside/bait.dat"
printf 'bait\n' >"$outside/bait.dat.kv-new"
printf 'bait\n' >"$outside/bait.dat.kv-old-1-1"
printf 'bait\n' >"$outside/lonely.dat.kv-old-1-1"
outside_listing=$(cd "$outside" && ls -l --time-style=+%s)

reset_station() {
    forget_journal
    rm -rf "$install"; cp -r "$pristine/old" "$install"
    ln -s "$outside" "$install/linked"
    rm -rf "$updates/staging"; mkdir -p "$updates"; cp -r "$pristine/update/." "$updates/"
    touch -d '-10 seconds' "$updates/pending-update.json" "$updates/manifest.json.sig"
}

side_files() { find "$install" \( -name '*.kv-new' -o -name '*.kv-old-*' \) -printf '%P\n'; }

# "new", "old", "absent" or "torn" for one file of the update.
state_of() {
    local path="$install/$1"
    [[ -e $path ]] || { echo absent; return; }
    local digest; digest=$(sha256sum "$path" | cut -d' ' -f1)
    if [[ $digest == "${new_digest[$1]}" ]]; then echo new
    elif [[ $digest == "${old_digest[$1]:-}" ]]; then echo old
    else echo torn; fi
}

# Where a kill landed, from what it left.
landing() {
    local f state all_new=1 all_old=1
    for f in "${files[@]}"; do
        state=$(state_of "$f")
        if [[ $state != new ]]; then all_new=0; fi
        if [[ ! ($state == old || ($state == absent && $f == new/*)) ]]; then all_old=0; fi
        # Moved to the backup folder, its new copy not renamed into place yet.
        if [[ $state == absent && $f != new/* ]]; then
            echo "between the two renames"
            return
        fi
    done
    if ((all_new)); then echo "after the last rename"
    elif ((all_old)) && [[ -z $(side_files) ]]; then echo "planning, nothing touched yet"
    else echo "part-way through the replace"; fi
}

# The taskkill that a killed run started ends by itself within a moment, unless the kill came
# while it was being created: Wine then leaves it waiting for its dead parent forever, and
# this test ends it by its id.
wait_for_children() {
    local pids pid
    for _ in $(seq 20); do
        pids=$(kv_wine_prefix_pids "$WINEPREFIX" 'taskkill\.exe' 2>/dev/null)
        if [[ -z $pids ]]; then return; fi
        sleep 0.1
    done
    for pid in $pids; do kill -9 "$pid" 2>/dev/null || true; done
}

failures=0
problem() { echo "  FAILED: $*"; failures=$((failures + 1)); }

check_station() {  # check_station EXPECT_ALL_NEW
    local f state olds=0 news=0
    for f in "${files[@]}"; do
        state=$(state_of "$f")
        if [[ $state == new ]]; then news=$((news + 1)); fi
        if [[ $state == old || ($state == absent && $f == new/*) ]]; then olds=$((olds + 1)); fi
        case $state in
            new) ;;
            old) ;;
            absent) [[ $f == new/* ]] || problem "$f is missing" ;;
            torn) problem "$f is neither old nor new" ;;
        esac
        if [[ $1 == 1 && $state != new ]]; then problem "$f is $state although the update was still pending"; fi
    done
    ((news == ${#files[@]} || olds == ${#files[@]})) || problem "a mix of $news new and $olds old files"
    [[ -z $(side_files) ]] || problem "side files left: $(side_files | tr '\n' ' ')"
    [[ $(cat "$install/keep.txt") == 'not part of the update' ]] || problem "keep.txt changed"
    [[ $(cd "$outside" && ls -l --time-style=+%s) == "$outside_listing" ]] || problem "files behind the link were touched"
}

# The moments: EVENT COUNT DELAY_US GLOB FOLDERS (i: install, s: staging).
moments=(
    "open 1 0 *.dat s" "open 12 0 *.dat s" "open 30 0 *.dat s"
    "moved_from 1 0 Kestrivon-Client.exe i" "moved_from 1 0 *.dat i" "moved_from 4 0 *.dat i" "moved_from 9 0 *.dat i"
    "moved_from 14 0 *.dat i" "moved_from 22 0 *.dat i" "moved_from 30 0 *.dat i"
    "create 2 0 *.kv-new i" "create 11 0 *.kv-new i" "create 25 0 *.kv-new i"
    "moved_to 3 0 *.dat i" "moved_to 17 0 *.dat i"
    "moved_to 30 0 *.dat i" "moved_to 30 2000 *.dat i" "moved_to 30 20000 *.dat i"
)
# The shortest of three undisturbed runs: the first one, with cold caches, is much slower.
run_us=0
for _ in 1 2 3; do
    reset_station
    start=$(date +%s%N)
    wine "$updater" apply-once >"$work/apply.out" 2>&1 || { cat "$work/apply.out"; echo "an undisturbed apply failed"; exit 1; }
    took_us=$(( ($(date +%s%N) - start) / 1000 ))
    check_station 1
    if ((run_us == 0 || took_us < run_us)); then run_us=$took_us; fi
done
echo "an undisturbed apply-once of ${#files[@]} files takes ${run_us} us"
# Spread over the run, all before its undisturbed end, so each of them kills.
for i in $(seq 0 13); do moments+=("start 0 $((run_us * (i + 1) / 16)) * -"); done

declare -A landed
kill_number=0
killed_runs=0
for moment in "${moments[@]}"; do
    read -r event count delay glob where <<<"$moment"
    folders=()
    case $where in
        i) folders=("$install" "$install/lib" "$install/lib/deep") ;;
        s) folders=("$updates/staging" "$updates/staging/lib" "$updates/staging/lib/deep") ;;
        -) folders=("$install") ;;
    esac
    for attempt in 1 2 3 4; do
        reset_station
        lines_before=$(grep -c 'interrupted replace\|interrupted update' "$log" 2>/dev/null || true)
        outcome=$("$work/kill_at" "$event" "$count" "$delay" "$glob" "${folders[@]}" -- wine "$updater" apply-once 2>/dev/null)
        wait_for_children
        # Runs vary in length, most on a loaded machine: a moment with a delay that came after
        # this run's end is tried earlier.
        if [[ $outcome == killed || $delay == 0 || $attempt == 4 ]]; then break; fi
        delay=$((delay * 2 / 3))
    done
    kill_number=$((kill_number + 1))
    if [[ $outcome == killed ]]; then
        where_landed=$(landing)
        killed_runs=$((killed_runs + 1))
    else
        where_landed="ended by itself ($outcome)"
    fi
    landed[$where_landed]=$(( ${landed[$where_landed]:-0} + 1 ))
    had_side_files=$([[ -n $(side_files) ]] && echo 1 || echo 0)
    # Every other time the update is gone before the next run, as if expired or withdrawn.
    keep=$((kill_number % 2))
    if ((keep == 0)); then
        rm -rf "$updates/staging" "$updates/manifest.json" "$updates/manifest.json.sig" "$updates/pending-update.json"
    fi
    still_pending=0
    if [[ -e $updates/manifest.json && -e $updates/manifest.json.sig && -e $updates/pending-update.json ]]; then still_pending=1; fi
    echo "kill $kill_number at $event #$count +${delay}us ($glob): $where_landed; update $([[ $keep == 1 ]] && echo kept || echo removed)"
    wine "$updater" apply-once >"$work/apply.out" 2>&1 || problem "apply-once after the kill failed: $(cat "$work/apply.out")"
    wait_for_children
    check_station "$still_pending"
    lines_after=$(grep -c 'interrupted replace\|interrupted update' "$log" 2>/dev/null || true)
    ((had_side_files == 0 || lines_after > lines_before)) || problem "side files were repaired without a log line"
done

# The health check's two ends, each killed at moments spread over its renames and deletions.
cp "$driver_exe" "$root/update_decision_driver.exe"
driver='C:\kv-crash-test\update_decision_driver.exe'
kept_backups() { find "$backups" -name '*.kv-old' 2>/dev/null | wc -l; }
replaced=$(( ${#files[@]} - 2 ))  # the two files below new\ had no previous version
end_moments=(
    "rollback moved_to 1 0 *.dat i" "rollback moved_to 6 0 *.dat i" "rollback moved_to 16 0 *.dat i"
    "rollback moved_to 30 0 *.dat i" "rollback moved_to 1 0 Kestrivon-Client.exe i" "rollback delete 1 0 *.dat n"
    "commit delete 1 0 *.kv-old b" "commit delete 12 0 *.kv-old b" "commit delete 30 0 *.kv-old b"
    "rollback start 0 0 * -" "commit start 0 0 * -"
)
end_kills=0
for moment in "${end_moments[@]}"; do
    read -r end event count delay glob where <<<"$moment"
    reset_station
    wine "$updater" apply-once >"$work/apply.out" 2>&1 || { problem "the apply before a $end failed: $(cat "$work/apply.out")"; continue; }
    wait_for_children
    check_station 1
    case $where in
        i) folders=("$install" "$install/lib" "$install/lib/deep") ;;
        n) folders=("$install/new") ;;
        b) folders=("$backups") ;;
        -) folders=("$install") ;;
    esac
    outcome=$("$work/kill_at" "$event" "$count" "$delay" "$glob" "${folders[@]}" -- wine "$driver" "$end" 2>/dev/null)
    wait_for_children
    [[ $outcome == killed ]] && end_kills=$((end_kills + 1))
    wine "$updater" apply-once >"$work/apply.out" 2>&1 || problem "apply-once after a killed $end failed: $(cat "$work/apply.out")"
    wait_for_children
    check_station 0
    state=$(state_of f01.dat); backups_left=$(kept_backups)
    echo "kill during $end at $event #$count ($glob): $outcome; files $state, $backups_left backups kept"
    if [[ $state == new && $backups_left != 0 && $backups_left != "$replaced" ]]; then problem "$backups_left of $replaced backups left"; fi
    if [[ $state == old && $backups_left != 0 ]]; then problem "backups left after a rollback"; fi
    if [[ $end == commit && $state != new ]]; then problem "a commit ended with old files"; fi
done
((end_kills >= 6)) || problem "only $end_kills of ${#end_moments[@]} health check runs were killed before they ended"

echo "where the kills landed:"
for where_landed in "${!landed[@]}"; do echo "  ${landed[$where_landed]} x $where_landed"; done
for needed in "planning, nothing touched yet" "between the two renames" "after the last rename"; do
    [[ -n ${landed[$needed]:-} ]] || problem "no kill landed $needed"
done
((killed_runs >= 30)) || problem "only $killed_runs of $kill_number runs were killed before they ended"
if ((failures)); then
    echo "crash test: $failures problem(s) after $kill_number runs"
    exit 1
fi
echo "crash test: all files old or all new, none missing, no side file left after $killed_runs kills in $kill_number runs and $end_kills kills of a commit or rollback"
