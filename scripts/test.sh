#!/bin/sh
# Command two: install what is missing, build everything and run every test:
#  - all tests, the CLI checks, the Standalone on Xvfb, lv2_validate and quillmor-validate on
#    both formats in a Release build (through CTest);
#  - the engine and generator tests again at -O0 (riffs must not depend on optimisation);
#  - the engine and processor tests under ThreadSanitizer (wave-table and riff hand-overs
#    with real threads);
#  - the processor tests, state fuzzing included, under AddressSanitizer and UBSan;
#  - the coverage-guided state fuzzer (clang's libFuzzer, ASan, UBSan) for a bounded time.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
JOBS="$(nproc 2>/dev/null || echo 2)"

echo "== Release build: all tests ($(date +%T))"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release
cmake --build build-test -j "$JOBS"
(cd build-test && ctest --output-on-failure -j "$JOBS")

# The suites below run outside CTest: like it, they get a display that cannot exist, so the
# framework's fallback to ":0.0" never joins some other program's X server that may go away.
export DISPLAY=:65535

echo "== Debug (-O0): engine and generator tests ($(date +%T))"
cmake -S . -B build-debug -DCMAKE_BUILD_TYPE=Debug -DQUILLMOR_PLUGIN=OFF -DQUILLMOR_BENCH=OFF
cmake --build build-debug -j "$JOBS" --target quillmor-core-tests
build-debug/tests/quillmor-core-tests

echo "== ThreadSanitizer: engine and processor tests ($(date +%T))"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOR_BENCH=OFF -DQUILLMOR_HOSTCHECK=OFF -DQUILLMOR_TSAN=ON
cmake --build build-tsan -j "$JOBS" --target quillmor-core-tests quillmor-plugin-tests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/quillmor-core-tests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/quillmor-plugin-tests

echo "== AddressSanitizer + UBSan: processor tests ($(date +%T))"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOR_BENCH=OFF -DQUILLMOR_ASAN=ON
cmake --build build-asan -j "$JOBS" --target quillmor-plugin-tests quillmor-core-tests Quillmor_VST3 quillmor-validate
ASAN_OPTIONS="halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" build-asan/tests/quillmor-plugin-tests
ASAN_OPTIONS="halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" build-asan/tests/quillmor-core-tests
# The VST3 hosted as a host without a run loop hosts it (the plug-in's own message thread runs
# beside the host's calls), its parameter and program checks while another thread renders; a
# race between the two shows here as a heap fault. Several runs: it was one run in about seven.
# (No editor: the framework's GIF decoder trips UBSan there.)
for run in 1 2 3 4 5 6; do
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        sh tests/validate.sh build-asan/tests/quillmor-validate_artefacts/RelWithDebInfo/quillmor-validate \
        build-asan/Quillmor_artefacts/RelWithDebInfo/VST3/Quillmor.vst3 --no-editor --soak-seconds 2 > build-asan/validate.log 2>&1 \
        || { tail -n 40 build-asan/validate.log; echo "quillmor-validate under AddressSanitizer failed (run $run)"; exit 1; }
done
echo "== State fuzzer: libFuzzer with ASan and UBSan, 120 s from the committed seeds, on a 512 KiB stack ($(date +%T))"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMOR_FUZZ=ON -DQUILLMOR_TESTS=OFF -DQUILLMOR_BENCH=OFF -DQUILLMOR_HOSTCHECK=OFF
cmake --build build-fuzz -j "$JOBS" --target quillmor-state-fuzz quillmor-preset-fuzz
# A host's worker thread may have a stack this small: any recursion that input can drive shows here.
(ulimit -s 512 && sh tests/fuzz/run_fuzz.sh build-fuzz/tests/fuzz/quillmor-state-fuzz 120)
echo "== Preset folder fuzzer: random file kinds and names listed, read and saved, 60 s ($(date +%T))"
(ulimit -s 512 && sh tests/fuzz/run_fuzz.sh build-fuzz/tests/fuzz/quillmor-preset-fuzz 60)
echo "All tests passed ($(date +%T))."
