#!/usr/bin/env bash
# Installs what is missing, builds everything from nothing and runs every test:
#   1. the whole suite (unit, widget, the MAC pool against a private PostgreSQL server, the line's view over
#      HTTP and in a headless Chromium, end-to-end over pseudo-terminals, lint);
#   2. the unit, pool, web and widget tests again under the address and undefined-behaviour sanitizers;
#   3. each fuzz target for a short fixed time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/skarvel-xdg.XXXXXX)}"
jobs="$(nproc)"

echo "== build and run the whole suite"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --test-dir build -L 'unit|widget|lint|pool|web' -j"$jobs" --output-on-failure
# End-to-end tests measure pacing on the wire: one at a time.
ctest --test-dir build -L e2e --output-on-failure

echo "== unit and widget tests under the sanitizers"
cmake --preset asan >/dev/null
asan_targets=$(cd tests/widget && for f in *.cpp; do printf 'widget_%s ' "${f%.cpp}"; done)
cmake --build build-asan -j"$jobs" --target unit_tests pool_tests web_tests skarvel_sim_model_tests $asan_targets
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -L 'unit|pool|web' -j"$jobs" --output-on-failure
# Qt's own caches live until exit; leak checking stays on for our logic above.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -L widget --output-on-failure

fuzzers=$(cd fuzz && ls *_fuzz.cpp 2>/dev/null | sed 's/\.cpp$//' || true)
if [ -n "$fuzzers" ]; then
    echo "== fuzz targets, ${SKARVEL_FUZZ_SECONDS:-30} s each"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKARVEL_FUZZ=ON \
        -DSKARVEL_BENCH=OFF -DCMAKE_CXX_COMPILER_LAUNCHER= \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
    # shellcheck disable=SC2086
    cmake --build build-fuzz -j"$jobs" --target $fuzzers
    for f in $fuzzers; do
        mkdir -p "build-fuzz/corpus-$f"
        # Inputs the fuzzer keeps (slow, crashing) go beside its corpus, not into the working tree.
        "build-fuzz/fuzz/$f" -max_total_time="${SKARVEL_FUZZ_SECONDS:-30}" -rss_limit_mb=4096 \
            -artifact_prefix="build-fuzz/artifacts-$f-" "build-fuzz/corpus-$f" 2>&1 | tail -3
    done
fi
echo "All tests passed."
