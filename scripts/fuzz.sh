#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (ASan, UBSan) and
# runs each for SECONDS (default 60) on a copy of its seed corpus, FUZZ_JOBS
# at a time (default 1). Stops at the first crash, prints the crashing input's
# path and exits non-zero.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

packages=(clang libclang-rt-14-dev cmake make)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "fuzz: missing, run as root to install them: ${missing[*]}" >&2
        exit 1
    fi
    echo "fuzz: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVESK2_FUZZ=ON -DVESK2_TESTS=OFF -DVESK2_GUI=OFF >/dev/null
cmake --build build/fuzz -j2 --target fuzzers

work=build/fuzz/runs
mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one harness on its corpus; prints its figures, and on a crash the log's
# end and the crashing input's path.
run_one() {
    local name=$1 corpus="$work/$1/corpus" artifacts="$work/$1/crashes/" before status=0 crash
    mkdir -p "$corpus" "$artifacts"
    if [[ -d tests/fuzz/corpus/$name ]]; then
        cp -r "tests/fuzz/corpus/$name/." "$corpus/"
    fi
    before=$(ls "$artifacts" | wc -l)
    "build/fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" >"$work/$name/log" 2>&1 || status=$?
    echo "fuzz: $name for ${seconds}s: $(grep -E '^stat::number_of_executed_units' "$work/$name/log" | awk '{print $2}') runs"
    if ((status != 0)) || (($(ls "$artifacts" | wc -l) > before)); then
        tail -n 40 "$work/$name/log" >&2
        crash=$(ls -t "$artifacts"* 2>/dev/null | head -n 1)
        echo "fuzz: $name failed; crashing input: ${crash:-(none written, see $work/$name/log)}" >&2
        return 1
    fi
}

# FUZZ_JOBS harnesses run side by side (default 1); after a crash no new one starts.
parallel=${FUZZ_JOBS:-1}
failed=0
for source in tests/fuzz/*.cpp; do
    ((failed == 0)) || break
    run_one "$(basename "$source" .cpp)" &
    while (($(jobs -rp | wc -l) >= parallel)); do
        wait -n || failed=1
    done
done
while (($(jobs -rp | wc -l) > 0)); do
    wait -n || failed=1
done
if ((failed)); then
    exit 1
fi
echo "fuzz: no crashes"
