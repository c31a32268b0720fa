#!/usr/bin/env bash
# Large listings: a directory of ENTRIES (100,000) empty files, an account at
# home there with the rights to read and list it, and the headless server.
# Prints the time and size of one LIST of it; the NOOP round trip of a session
# while five others LIST it in a loop for SECONDS (10) seconds; the server's
# peak resident memory after that and with 20 sessions whose listings are
# started but never read.
#
#   bench/listing.sh [ENTRIES [SECONDS]]
#   VESK2=/path/to/vesk2 bench/listing.sh     an existing build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
usage="usage: bench/listing.sh [ENTRIES [SECONDS]] (ENTRIES from 1 to 2000000, SECONDS from 1 to 120)"
(($# <= 2)) || { echo "$usage" >&2; exit 2; }
entries=${1:-100000}
seconds=${2:-10}
[[ $entries =~ ^[1-9][0-9]{0,6}$ ]] && ((entries <= 2000000)) || { echo "$usage" >&2; exit 2; }
[[ $seconds =~ ^[1-9][0-9]{0,2}$ ]] && ((seconds <= 120)) || { echo "$usage" >&2; exit 2; }

bench_name=listing
source bench/server_bench.sh

echo "making $entries empty files..."
mkdir -p "$work/files" "$work/data"
(cd "$work/files" && seq -f 'file%07g.dat' 1 "$entries" | xargs touch)

v2() { VESK2_HOME="$work/data" "$VESK2" "$@" >>"$work/admin.log" 2>&1 || { cat "$work/admin.log" >&2; exit 1; }; }
v2 user add lister --password pw --home "$work/files/" --enabled on
v2 user access lister add "$work/files/" --rights RL
printf '[Server Options]\nMaximumConcurrentUsers=50\n' >"$work/data/vesk2.ini"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The server logs every line; the terminal would be the bottleneck, not the server.
VESK2_HOME="$work/data" "$VESK2" --headless --port "$port" --bind 127.0.0.1 >/dev/null 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "bench: the server stopped" >&2; cat "$work/server.err" >&2; exit 1; }
    sleep 0.1
done
sleep 0.5
python3 bench/listing.py "$port" lister pw "$server_pid" "$entries" "$seconds"
kill -0 "$server_pid" 2>/dev/null || { echo "bench: the server did not survive" >&2; exit 1; }
