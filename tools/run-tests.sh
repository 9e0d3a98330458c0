#!/usr/bin/env bash
# Builds the library and runs every test: tools/run-tests.sh [preset]   (default, debug, asan, tsan,
# clang). ZRFL_WERROR=ON in the environment makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure-packages.sh
zrfl_ensure_packages
preset=${1:-default}
cmake --preset "$preset" -DZRFL_WERROR="${ZRFL_WERROR:-OFF}"
cmake --build --preset "$preset"
ctest --preset "$preset"
