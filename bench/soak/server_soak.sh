#!/usr/bin/env bash
# Server soak under load and faults: 50 clients (login, list, get, put, rename,
# delete; passive and active; one operation in ten cut by a FIN or a reset at a
# random moment) and one garbage client against the headless server for
# SECONDS (default 600). Checks that completed uploads and downloads are intact,
# that nothing hangs, that a fresh login works, and that the server's
# descriptors and resident memory come back (see server_soak.py).
#
#   bench/soak/server_soak.sh [SECONDS]
#   VESK2=/path/to/vesk2 bench/soak/server_soak.sh 120     an existing build
#   KEEP=1 bench/soak/server_soak.sh                      keep the scratch folder
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
usage="usage: bench/soak/server_soak.sh [SECONDS] (a whole number from 10 to 86400)"
(($# <= 1)) || { echo "$usage" >&2; exit 2; }
seconds=${1:-600}
[[ $seconds =~ ^[1-9][0-9]{1,4}$ ]] && ((seconds <= 86400)) || { echo "$usage" >&2; exit 2; }
command -v python3 >/dev/null || { echo "soak: python3 is missing (scripts/setup.sh --tests)" >&2; exit 1; }

if [[ -z "${VESK2:-}" ]]; then
    scripts/setup.sh
    build=$root/build/release
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target vesk2 >/dev/null
    VESK2=$build/src/app/vesk2
fi

# The clients' and the server's descriptors.
ulimit -n 4096 2>/dev/null || true
work=$(mktemp -d /tmp/vesk2-soak-server.XXXXXX)
cleanup() { [[ -n "${KEEP:-}" ]] && echo "soak: kept $work" || rm -rf "$work"; }
trap cleanup EXIT
python3 bench/soak/server_soak.py "$VESK2" "$seconds" "$work"
