# Sourced by the server benchmarks, with `root` (the repository) and
# `bench_name` set: makes the scratch folder `work`, removed at exit with the
# server whose pid the benchmark puts in `server_pid`, and sets VESK2 to a
# release build of the program, unless VESK2 already names one. The build has
# a directory of its own (build/bench-server), uses ccache when there is one
# and at most two compile jobs.
command -v python3 >/dev/null || { echo "bench: python3 is missing (scripts/setup.sh --tests)" >&2; exit 1; }
work=$(mktemp -d "/tmp/vesk2-bench-$bench_name.XXXXXX")
server_pid=
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [[ -z "${VESK2:-}" ]]; then
    scripts/setup.sh
    build=$root/build/bench-server
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK2_TESTS=OFF "${launcher[@]}" >/dev/null
    jobs=$(nproc); ((jobs > 2)) && jobs=2
    if ! cmake --build "$build" -j"$jobs" --target vesk2 >"$work/build.log" 2>&1; then
        cat "$work/build.log" >&2
        exit 1
    fi
    VESK2=$build/src/app/vesk2
fi
