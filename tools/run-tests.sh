#!/usr/bin/env bash
# Builds the library and runs every test: tools/run-tests.sh [preset]   (default, debug, asan)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure-packages.sh
zrfl_ensure_packages
preset=${1:-default}
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
