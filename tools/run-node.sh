#!/usr/bin/env bash
# Builds the node and runs it in ./run, a working directory made from the
# example configuration on first use. Installs only what building and
# running need (tools/test.sh adds the test tools). The build lives in
# build-run/; JOBS sets how many compile jobs run at once (default: one
# per core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh run
jobs=${JOBS:-$(nproc)}
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-run -j"$jobs"
mkdir -p run
if [ ! -f run/QUARNEL.CFG ]; then
    # Made for this user only from the start: the files hold passwords
    # before first-run-passwords.sh has changed them.
    (umask 077 && cp -r examples/node/. run/)
    bash tools/first-run-passwords.sh run
fi
cd run
exec ../build-run/src/qnwin "$@"
