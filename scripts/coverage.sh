#!/usr/bin/env bash
# Line and branch coverage of the firmware (DeviceWindowPkg/) by the fast
# suite: a clang source-based coverage build of the host code, the suite run
# with profiles merged online, then the figures per file, every branch outcome
# no test took with its place, and whether scripts/coverage-unreached.txt
# explains it. Exit status 1 when an outcome is neither covered nor explained.
#   scripts/coverage.sh [BUILD DIR]    (default build-coverage)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/${1:-build-coverage}
jobs=$(nproc)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$(basename "$dir")" -DCMAKE_BUILD_TYPE=Debug -DDWDXE_COVERAGE=ON -DDWDXE_BUILD_BENCH=OFF
profiles=$dir/coverage-profiles
rm -rf "$profiles"
mkdir -p "$profiles"
(cd "$dir" && LLVM_PROFILE_FILE="$profiles/%4m.profraw" ctest -j "$jobs" -LE 'ovmf|fuzz' --output-on-failure)
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$dir/coverage.profdata"
# Every binary that carries the firmware's code: the host modules, and the
# programs the firmware's routines are linked into.
objects=()
for binary in DeviceWindowDxe_host.so KelS3SaveLibImage_host.so tests/unit_tests tests/faults/fault_sweep_tests \
              rig/dxesim/dxesim tests/ovmf/ovmf_tests tests/ovmfengine/ovmfengine_tests tests/os/os_tests; do
  [ -f "$dir/$binary" ] && objects+=(-object "$dir/$binary")
done
llvm-cov export "${objects[@]:1}" -instr-profile "$dir/coverage.profdata" -format=text "$root/DeviceWindowPkg" \
  > "$dir/coverage.json" 2> "$dir/coverage-export.log"
LLVM_PROFILE_FILE="$dir/coverage-report.profraw" "$dir/rig/coverage/coverage_report" "$dir/coverage.json" "$root" DeviceWindowPkg/ "$root/scripts/coverage-unreached.txt"
