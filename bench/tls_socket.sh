#!/usr/bin/env bash
# Bulk transfer through two of our sockets with TLS: MIB (1024) MiB over
# 127.0.0.1 in CHUNK_KIB (256) KiB chunks, sender and receiver on their own
# threads, with and without TLS; then OpenSSL's own AES-GCM speed on this
# machine, the ceiling (every byte is encrypted once by the sender and
# decrypted once by the receiver, each on its own core).
#
#   bench/tls_socket.sh [MIB [CHUNK_KIB [1.2|1.3]]]
#
# VESK2_BENCH_BUILD names the build directory (build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-1024}
chunk=${2:-256}
version=${3:-1.3}
for n in "$mib" "$chunk"; do
    [[ $n =~ ^[1-9][0-9]{0,6}$ ]] || { echo "usage: bench/tls_socket.sh [MIB [CHUNK_KIB [1.2|1.3]]]" >&2; exit 2; }
done
[[ $version == 1.2 || $version == 1.3 ]] || { echo "usage: bench/tls_socket.sh [MIB [CHUNK_KIB [1.2|1.3]]]" >&2; exit 2; }
scripts/setup.sh
build=${VESK2_BENCH_BUILD:-build/bench}
work=$(mktemp -d /tmp/vesk2-bench-tls.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF -DVESK2_BENCH=ON >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target tls_socket_bench >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -days 1 >/dev/null 2>&1
"$build/bench/tls_socket_bench" "$work/cert.pem" "$work/key.pem" "$mib" "$chunk" "$version"

echo "OpenSSL on this machine, one core, 16 KiB blocks (openssl speed -evp):"
for cipher in aes-128-gcm aes-256-gcm; do
    for way in encrypt decrypt; do
        flag=
        [[ $way == decrypt ]] && flag=-decrypt
        # The last line ends in the rate in thousands of bytes per second ("1234567.89k").
        rate=$(openssl speed -seconds 2 -bytes 16384 $flag -evp "$cipher" 2>/dev/null | tail -1 | awk '{print $NF}')
        awk -v c="$cipher" -v w="$way" -v r="${rate%k}" 'BEGIN { printf "  %-12s %-8s %8.0f MiB/s\n", c, w, r * 1000 / 1048576 }'
    done
done
