#!/usr/bin/env bash
# FTP over TLS throughput over 127.0.0.1, in one run: a 1 GiB download and
# upload by curl (--ssl-reqd, control and data protected) from vesk2's headless
# server and from vsftpd with TLS, both held to the same protocol version and
# cipher suite. Prints MB/s (10^6 bytes per second) for each, the ratios, and
# this machine's single-core speed of that cipher (openssl speed) for scale.
#
#   bench/ftps/run.sh                 builds a release vesk2 in build/release/
#   VESK2=/path/to/vesk2 bench/ftps/run.sh
#   SIZE_MIB=256 ROUNDS=1 CIPHER=ECDHE-RSA-AES256-GCM-SHA384 bench/ftps/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-2}
cipher=${CIPHER:-ECDHE-RSA-AES128-GCM-SHA256}

for tool in vsftpd curl python3 openssl; do
    command -v "$tool" >/dev/null || scripts/setup.sh --tests
done
for tool in vsftpd curl python3 openssl; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

if [[ -z "${VESK2:-}" ]]; then
    build=${BUILD_DIR:-$root/build/release}
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target vesk2 >/dev/null
    VESK2=$build/src/app/vesk2
fi

work=$(mktemp -d /tmp/vesk2-bench-ftps.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
    for _ in $(seq 100); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "bench: nothing listens on port $1" >&2
    exit 1
}

mkdir -p "$work/root/in" "$work/empty" "$work/data" "$work/local"
chmod 777 "$work/root/in"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1

# vsftpd: anonymous over TLS, uploads into in/.
vs_port=$(free_port)
vs_pasv=$(free_port)
cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vs_port
background=NO
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
local_enable=NO
pasv_enable=YES
pasv_min_port=$vs_pasv
pasv_max_port=$((vs_pasv + 20))
connect_from_port_20=NO
secure_chroot_dir=$work/empty
run_as_launching_user=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
ssl_ciphers=HIGH
EOF
vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
pids+=($!)

# vesk2: one account at home in root/, TLS required.
v2() { VESK2_HOME="$work/data" "$VESK2" "$@" >>"$work/admin.log" 2>&1; }
v2 user add plain --password pw --home "$work/root/" --enabled on --yes
v2 user access plain add "$work/root/" --rights all
cat >"$work/data/vesk2.ini" <<EOF
[Server Options]
TlsCertificateFile=$work/cert.pem
TlsKeyFile=$work/key.pem
TlsRequired=1
EOF
v2_port=$(free_port)
VESK2_HOME="$work/data" "$VESK2" --headless --port "$v2_port" --bind 127.0.0.1 >"$work/server.log" 2>&1 &
server_pid=$!
pids+=($server_pid)
wait_port "$vs_port"
wait_port "$v2_port"

echo "making a ${size_mib} MiB file..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/root/big.bin"
cp "$work/root/big.bin" "$work/local/big.bin"
bytes=$(stat -c %s "$work/root/big.bin")

timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/cmd.log" 2>&1 || { echo "bench: failed: $*" >&2; tail -5 "$work/cmd.log" >&2; exit 1; }
    end=$(date +%s.%N)
    secs=$(python3 -c "print($end - $start)")
}
same() { cmp -s "$1" "$2" || { echo "bench: $3 differs" >&2; exit 1; }; }
mbps() { python3 -c "print(f'{$bytes / 1e6 / max($1, 0.001):.0f}')"; }
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
tls=(--ssl-reqd -k --tls-max 1.2 --ciphers "$cipher" -s -S -v)

declare -A time_of
record() { time_of[$1]="${time_of[$1]:-} $secs"; }
for _ in $(seq "$rounds"); do
    for server in vesk2 vsftpd; do
        if [[ $server == vesk2 ]]; then url="ftp://plain:pw@127.0.0.1:$v2_port"; else url="ftp://127.0.0.1:$vs_port"; fi
        rm -f "$work/local/got.bin" "$work/root/in/up.bin"
        timed curl "${tls[@]}" -o "$work/local/got.bin" "$url/big.bin"
        grep -q "SSL connection using TLSv1.2 / $cipher" "$work/cmd.log" || { echo "bench: $server did not use $cipher" >&2; grep -i ssl "$work/cmd.log" >&2; exit 1; }
        same "$work/local/got.bin" "$work/root/big.bin" "the $server download"
        record "$server.down"
        timed curl "${tls[@]}" -T "$work/local/big.bin" "$url/in/up.bin"
        same "$work/root/in/up.bin" "$work/local/big.bin" "the $server upload"
        record "$server.up"
    done
done

case $cipher in
*AES128-GCM*) evp=aes-128-gcm ;;
*AES256-GCM*) evp=aes-256-gcm ;;
*CHACHA20*) evp=chacha20-poly1305 ;;
*) evp= ;;
esac

echo
echo "FTP over TLS (TLS 1.2, $cipher), $size_mib MiB, best of $rounds, MB/s:"
for direction in down up; do
    v=$(best ${time_of[vesk2.$direction]})
    s=$(best ${time_of[vsftpd.$direction]})
    label=$([[ $direction == down ]] && echo download || echo upload)
    printf '  %-9s vesk2 %6s   vsftpd %6s   ratio %s\n' "$label" "$(mbps "$v")" "$(mbps "$s")" \
        "$(python3 -c "print(f'{$s / $v:.2f}')")"
done
if [[ -n "$evp" ]]; then
    line=$(openssl speed -elapsed -seconds 2 -evp "$evp" 2>/dev/null | grep -i "^$evp" | tail -1)
    echo "  openssl speed -evp $evp, 16 KiB blocks, one core: $(awk '{print $NF}' <<<"$line" | sed 's/k$//' | python3 -c 'import sys; print(f"{float(sys.stdin.read())/1000:.0f}")') MB/s"
fi
echo "  vesk2 server peak RSS: $(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") KiB"
