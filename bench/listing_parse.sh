#!/usr/bin/env bash
# Builds the release benchmarks and prints how long a 100,000-line remote
# listing takes to parse and order, by each column in both directions.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF -DVESK2_BENCH=ON >/dev/null
cmake --build build/bench -j2 --target listing_parse_bench >/dev/null
build/bench/bench/listing_parse_bench
