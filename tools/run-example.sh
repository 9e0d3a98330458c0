#!/usr/bin/env bash
# Builds the library and runs the example programs (ZRFL_WERROR=ON: every compiler warning is an error).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure-packages.sh
zrfl_ensure_packages
cmake --preset default -DZRFL_WERROR="${ZRFL_WERROR:-OFF}"
cmake --build --preset default --target zrfl_example zrfl_fault_example
build/default/examples/zrfl_example
build/default/examples/zrfl_fault_example
