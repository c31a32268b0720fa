#!/usr/bin/env bash
# A burst of connections: COUNT (1,000) clients connect to the headless server
# at once (every non-blocking connect is started before any greeting is read).
# Prints how many were greeted, the time until the last greeting, the slowest
# greeting, the p50/p99 greeting latency and how many had no greeting within
# 10 seconds.
#
#   bench/connect_burst.sh [COUNT]
#   VESK2=/path/to/vesk2 bench/connect_burst.sh     an existing build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
usage="usage: bench/connect_burst.sh [COUNT] (a whole number from 1 to 10000)"
(($# <= 1)) || { echo "$usage" >&2; exit 2; }
count=${1:-1000}
[[ $count =~ ^[1-9][0-9]{0,4}$ ]] && ((count <= 10000)) || { echo "$usage" >&2; exit 2; }

bench_name=burst
source bench/server_bench.sh

# Each connection is a descriptor in the client and one in the server.
need=$((count + 256))
(($(ulimit -Hn) >= need)) || ulimit -Hn "$need" 2>/dev/null || true
ulimit -n "$need" 2>/dev/null || { echo "bench: cannot raise the descriptor limit to $need (hard limit $(ulimit -Hn))" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Server Options]\nMaximumConcurrentUsers=%d\n' $((count + 10)) >"$work/vesk2.ini"
# The server logs every line; the terminal would be the bottleneck, not the server.
VESK2_HOME="$work" "$VESK2" --headless --port "$port" --bind 127.0.0.1 >/dev/null 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "bench: the server stopped" >&2; cat "$work/server.err" >&2; exit 1; }
    sleep 0.1
done
# Let the probe's session end before the burst.
sleep 0.5
python3 bench/connect_burst.py "$port" "$count" 10
kill -0 "$server_pid" 2>/dev/null || { echo "bench: the server did not survive the burst" >&2; exit 1; }
echo "server peak RSS:              $(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") KiB"
