#!/usr/bin/env bash
# Client soak against a scripted hostile FTP server: ROUNDS (default 300) runs
# of `vesk2 client --ls | --get | --put | --get-tree`, each against a server of
# its own that injects one fault (resets, stalls, garbage replies, wrong 227
# answers, short data, garbage listings). Checks exit status, error line, no
# crash or hang, and that no local file but the download target changed (see
# client_soak.py). Stall rounds last the client's 120 s time-out, so rounds run
# side by side (JOBS, default 24).
#
#   bench/soak/client_soak.sh [ROUNDS]
#   VESK2=/path/to/vesk2 bench/soak/client_soak.sh 100     an existing build
#                                                         (a sanitizer build works too)
#   JOBS=8 SEED=3 bench/soak/client_soak.sh                 fewer at a time, other rounds
#   ONLY=stall-mid-data,none bench/soak/client_soak.sh 10   only these faults
#   KEEP=1 ...                                              keep every round's folder
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
usage="usage: bench/soak/client_soak.sh [ROUNDS] (a whole number from 1 to 100000)"
(($# <= 1)) || { echo "$usage" >&2; exit 2; }
rounds=${1:-300}
[[ $rounds =~ ^[1-9][0-9]{0,5}$ ]] && ((rounds <= 100000)) || { echo "$usage" >&2; exit 2; }
command -v python3 >/dev/null || { echo "soak: python3 is missing (scripts/setup.sh --tests)" >&2; exit 1; }

if [[ -z "${VESK2:-}" ]]; then
    scripts/setup.sh
    build=$root/build/release
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target vesk2 >/dev/null
    VESK2=$build/src/app/vesk2
fi

ulimit -n 4096 2>/dev/null || true
work=$(mktemp -d /tmp/vesk2-soak-client.XXXXXX)
status=0
args=("$VESK2" "$rounds" "$work" --jobs "${JOBS:-24}" --seed "${SEED:-1}")
[[ -n "${ONLY:-}" ]] && args+=(--only "$ONLY")
[[ -n "${KEEP:-}" ]] && args+=(--keep)
python3 bench/soak/client_soak.py "${args[@]}" || status=$?
# The folders of rounds with a violation (all with KEEP=1) stay for a look:
# their stdout, stderr and files.
if [[ -n "$(ls -A "$work")" ]]; then
    echo "soak: round folders kept in $work"
else
    rm -rf "$work"
fi
exit "$status"
