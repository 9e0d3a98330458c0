#!/usr/bin/env bash
# Builds the library and runs the example program.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/ensure-packages.sh
zrfl_ensure_packages
cmake --preset default
cmake --build --preset default --target zrfl_example
build/default/examples/zrfl_example
