#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests.
#   ./test.sh          the whole suite in build/ (gui and e2e under Xvfb)
#   ./test.sh --asan   unit and fuzz-smoke in build-asan/ (clang, ASan + UBSan, libFuzzer)
#   ./test.sh --tsan   the threaded suites in build-tsan/ (ThreadSanitizer)
# The sanitizer runs build only the targets behind their labels (qz_asan_tests,
# qz_threaded_tests: cmake/qz_module.cmake). With QZ_TIMES set, the build and
# the tests are timed into that file (scripts/common.sh).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

mode=${1:-}
qz_ensure_packages

xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24")
case "$mode" in
  "")
    qz_timed "build" qz_build build
    qz_timed "tests" "${xvfb[@]}" ctest --test-dir build --output-on-failure -j "$QZ_JOBS"
    ;;
  --asan)
    CC=clang CXX=clang++ QZ_TARGET=qz_asan_tests \
      qz_timed "asan build" qz_build build-asan -DQZ_SANITIZE=asan -DQZ_BUILD_BENCH=OFF
    export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
    qz_timed "asan tests" ctest --test-dir build-asan --output-on-failure -j "$QZ_JOBS" -L 'unit|fuzz-smoke'
    ;;
  --tsan)
    QZ_TARGET=qz_threaded_tests qz_timed "tsan build" qz_build build-tsan -DQZ_SANITIZE=tsan -DQZ_BUILD_BENCH=OFF
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    qz_timed "tsan tests" "${xvfb[@]}" ctest --test-dir build-tsan --output-on-failure -j "$QZ_JOBS" -L threaded
    ;;
  *)
    echo "usage: $0 [--asan|--tsan]" >&2
    exit 2
    ;;
esac
