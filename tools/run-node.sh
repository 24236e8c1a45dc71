#!/usr/bin/env bash
# Builds the node and runs it in ./run, a working directory made from the
# example configuration on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p run
[ -f run/QUARNEL.CFG ] || cp -r examples/node/. run/
cd run
exec ../build/src/qnwin "$@"
