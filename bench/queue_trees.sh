#!/usr/bin/env bash
# The transfer queue against vsftpd on 127.0.0.1, passive mode:
#  - a tree of 5,000 small files (1 to 64 KiB) in 50 directories, downloaded with
#    `vesk2 client --get-tree` and with `lftp -e mirror`, uploaded with
#    `--put-tree` and with `mirror -R`;
#  - a 1 GiB file downloaded through the queue (`--queue`) and with `--get`.
# Prints the seconds (and files per second, or MiB/s) of each, best of ROUNDS,
# and checks that every tree and the big file arrived byte-identical.
#
#   bench/queue_trees.sh                   builds a release vesk2 in build/release/
#   VESK2=/path/to/vesk2 bench/queue_trees.sh
#   FILES_PER_DIR=20 SIZE_MIB=256 ROUNDS=1 bench/queue_trees.sh
#   FILE_BYTES=1024 bench/queue_trees.sh   every file of that size (default: 1 to 64 KiB)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dirs=${DIRS:-50}
per_dir=${FILES_PER_DIR:-100}
file_bytes=${FILE_BYTES:-0}
size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-3}

for tool in vsftpd lftp python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh --tests)" >&2; exit 1; }
done
if [[ -z "${VESK2:-}" ]]; then
    build=${BUILD_DIR:-$root/build/release}
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target vesk2 >/dev/null
    VESK2=$build/src/app/vesk2
fi

tmp=/tmp
if [[ -d /dev/shm ]] && (($(df -Pk /dev/shm | awk 'NR==2 {print $4}') > size_mib * 1024 * 3)); then
    tmp=/dev/shm
fi
work=$(mktemp -d "$tmp/vesk2-bench-queue.XXXXXX")
vs_pid=
cleanup() {
    [[ -n "$vs_pid" ]] && kill "$vs_pid" 2>/dev/null && wait "$vs_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
pasv=$(free_port)
mkdir -p "$work/root/up" "$work/empty" "$work/home"
chmod 777 "$work/root/up"
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
local_enable=NO
pasv_enable=YES
pasv_min_port=$pasv
pasv_max_port=$((pasv + 50))
connect_from_port_20=NO
secure_chroot_dir=$work/empty
run_as_launching_user=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
max_per_ip=0
max_clients=0
CONF
vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
vs_pid=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
    sleep 0.1
done

python3 - "$work/root/tree" "$dirs" "$per_dir" "$file_bytes" <<'PY'
import os, random, sys
top, dirs, per, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
pick = random.Random(7)
for d in range(dirs):
    p = os.path.join(top, "d%02d" % d)
    os.makedirs(p)
    for f in range(per):
        with open(os.path.join(p, "f%03d" % f), "wb") as out:
            out.write(os.urandom(size or pick.randint(1024, 64 * 1024)))
PY
head -c $((size_mib * 1024 * 1024)) /dev/zero >"$work/root/big"

url="ftp://127.0.0.1:$port/"
export VESK2_HOME=$work/home
best=
# time_best NAME COMMAND...: runs the command ROUNDS times (after PREP, if set), keeps the fastest.
time_best() {
    local name=$1; shift
    best=
    for _ in $(seq "$rounds"); do
        [[ -n "${PREP:-}" ]] && eval "$PREP"
        local t0 t1
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>"$work/last.log" || { echo "bench: $name failed:" >&2; tail -5 "$work/last.log" >&2; exit 1; }
        t1=$(date +%s.%N)
        local s
        s=$(python3 -c "print(f'{$t1-$t0:.3f}')")
        if [[ -z "$best" ]] || python3 -c "import sys; sys.exit(0 if $s < $best else 1)"; then best=$s; fi
    done
}
files=$((dirs * per_dir))
report_tree() { python3 -c "print(f'%-34s %8.3f s  %8.0f files/s' % ('$1', $2, $files / $2))"; }
report_big() { python3 -c "print(f'%-34s %8.3f s  %8.1f MiB/s' % ('$1', $2, $size_mib / $2))"; }

sizes="$file_bytes bytes"; ((file_bytes)) || sizes="1 to 64 KiB"
echo "tree: $files files of $sizes in $dirs directories; big file: $size_mib MiB; best of $rounds"
PREP="rm -rf '$work/l1' && mkdir -p '$work/l1'"
time_best "vesk2 --get-tree" "$VESK2" client "$url" --passive --get-tree "$work/root/tree" "$work/l1"
report_tree "vesk2 client --get-tree" "$best"; v_get=$best
same() { diff -rq "$1" "$2" >/dev/null || { echo "bench: $3: the copy differs from the original" >&2; exit 1; }; }
same "$work/root/tree" "$work/l1/tree" "vesk2 --get-tree"
PREP="rm -rf '$work/l2' && mkdir -p '$work/l2'"
time_best "lftp mirror" lftp -e "set cmd:fail-exit yes; set ftp:passive-mode on; mirror $work/root/tree $work/l2/tree; quit" "$url"
report_tree "lftp mirror" "$best"; l_get=$best

PREP="rm -rf '$work/root/up/tree'"
time_best "vesk2 --put-tree" "$VESK2" client "$url" --passive --put-tree "$work/l1/tree" "$work/root/up"
report_tree "vesk2 client --put-tree" "$best"; v_put=$best
same "$work/root/tree" "$work/root/up/tree" "vesk2 --put-tree"
PREP="rm -rf '$work/root/up/tree'"
time_best "lftp mirror -R" lftp -e "set cmd:fail-exit yes; set ftp:passive-mode on; mirror -R $work/l2/tree $work/root/up/tree; quit" "$url"
report_tree "lftp mirror -R" "$best"; l_put=$best

printf '%s;0;<-;%s;%s;bench;queued\r\n' "$work/big.local" "$work/root/big" $((size_mib * 1024 * 1024)) >"$work/big.queue"
PREP="rm -f '$work/big.local'"
time_best "vesk2 --queue" "$VESK2" client "$url" --passive --queue "$work/big.queue"
report_big "vesk2 client --queue (1 file)" "$best"; v_queue=$best
cmp -s "$work/root/big" "$work/big.local" || { echo "bench: vesk2 --queue: the big file differs" >&2; exit 1; }
PREP="rm -f '$work/big.local'"
time_best "vesk2 --get" "$VESK2" client "${url}%2F${work#/}/root/big" --passive --get "$work/big.local"
report_big "vesk2 client --get" "$best"; v_single=$best

python3 -c "print(f'ratios: get-tree/lftp {$v_get/$l_get:.2f}, put-tree/lftp -R {$v_put/$l_put:.2f}, queued/--get {$v_queue/$v_single:.2f} (time; below 1 is faster)')"
