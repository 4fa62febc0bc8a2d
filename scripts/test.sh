#!/usr/bin/env bash
# The whole test suite: the normal build with every test; then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, which also builds the
# fuzz targets, with every test and a short, deterministic campaign of each
# fuzz target over its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
# The model faults the conformance probe still finds against OVMF (the pending entries).
"$root/build/tests/platform_tests" --gtest_filter='ConformanceProbe.Model*' | grep '^PENDING' || echo "no pending model faults"
# The EFI images do not depend on the host configuration: the sanitizer build
# takes the normal build's (the same files, tested by both). Its OVMF boots
# resume the machines the normal build's tests saved (the same harness and
# firmware images: the same states).
"$root/scripts/build.sh" build-asan -DDWDXE_SANITIZE=ON -DDWDXE_FUZZ=ON -DDWDXE_BUILD_BENCH=OFF \
  -DDWDXE_EFI_IMAGES_FROM="$root/build" -DDWDXE_TEST_STATE_DIR="$root/build/ovmf-states"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
