#!/usr/bin/env bash
# The main job: builds the driver (shipped image and host module) and boots
# the simulated platform's built-in default scenario, printing the report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build >/dev/null
exec "$root/build/rig/dxesim/dxesim" boot "$@"
