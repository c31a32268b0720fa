#!/usr/bin/env bash
# The window's figures, on the offscreen platform, with release builds:
# start-up to the first painted window (empty data directory), a 100,000-entry
# remote listing loaded, ordered and shown, and a 1 GiB download from our own
# headless server through the window's controller while a 16 ms timer of the
# window measures how late it runs, next to `vesk2 client --get` of the same
# file in the same run.
#   bench/window.sh            (SIZE_MIB=256 for a smaller file)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size_mib=${SIZE_MIB:-1024}
scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF -DVESK2_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target window_bench vesk2 >/dev/null
bench=$root/build/bench/bench/window_bench
vesk2=$root/build/bench/src/app/vesk2
export QT_QPA_PLATFORM=offscreen

tmp=/tmp
if [[ -d /dev/shm ]] && (($(df -Pk /dev/shm | awk 'NR==2 {print $4}') > size_mib * 1024 * 3)); then
    tmp=/dev/shm
fi
work=$(mktemp -d "$tmp/vesk2-bench-window.XXXXXX")
server=
cleanup() {
    [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== start-up (3 runs, each on an empty data directory)"
for i in 1 2 3; do
    mkdir -p "$work/start$i"
    "$bench" startup "$work/start$i" 2>/dev/null
done

echo "== a 100,000-entry listing"
python3 - "$work/listing.txt" <<'PY'
import random, sys
random.seed(7)
months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
with open(sys.argv[1], "w") as f:
    for i in range(100000):
        kind = "d" if i % 9 == 0 else "-"
        f.write(f"{kind}rw-r--r--   1 owner  group {random.randrange(10**9):>12} "
                f"{random.choice(months)} {random.randrange(1, 29):2d} 20{random.randrange(10, 25)} "
                f"file-{random.randrange(10**8):08d}-{i}.dat\n")
PY
"$bench" listing "$work/listing.txt" 2>/dev/null

echo "== ${size_mib} MiB download from our own server"
mkdir -p "$work/home" "$work/served" "$work/down"
dd if=/dev/urandom of="$work/served/big.bin" bs=1M count="$size_mib" status=none
VESK2_HOME=$work/home "$vesk2" user add bench --password bench --home "$work/served" --enabled on >/dev/null
VESK2_HOME=$work/home "$vesk2" user access bench add "$work/served" --rights RLWNDIC >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
VESK2_HOME=$work/home "$vesk2" --headless --port "$port" --bind 127.0.0.1 >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 100); do (echo >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.05; done
size=$((size_mib * 1048576))
"$bench" download "$port" bench bench "$work/served/big.bin" "$size" "$work/down" 2>/dev/null
start=$(date +%s.%N)
VESK2_HOME=$work/home "$vesk2" client "ftp://bench:bench@127.0.0.1:$port/big.bin" --get "$work/down/cli.bin" 2>/dev/null
end=$(date +%s.%N)
python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); m=int(sys.argv[3]); print(f'vesk2 client --get: {m} MiB in {s:.2f} s = {m/s:.1f} MiB/s')" "$start" "$end" "$size_mib"
cmp -s "$work/served/big.bin" "$work/down/cli.bin" && echo "the command-line copy is identical"
