#!/usr/bin/env bash
# Starts the two example nodes on this machine, each in its own working
# directory under DIR (default: two-nodes at the top of the checkout, which
# git ignores), made from node-a and node-b here on first use (later runs keep what the nodes saved). Their output goes
# to DIR/node-a/qnwin.out and DIR/node-b/qnwin.out; Ctrl-C or SIGTERM stops
# both in order. QNWIN names the program; without it the node is built in
# build-run/ as tools/run-node.sh does.
#
#   bash examples/two-nodes/run.sh [DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
dir=${1:-$top/two-nodes}
if [ -z "${QNWIN:-}" ]; then
    (cd "$top" && cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build build-run -j"${JOBS:-$(nproc)}" >/dev/null)
    QNWIN=$top/build-run/src/qnwin
fi
pids=()
stop() {
    trap - INT TERM
    kill -TERM "${pids[@]}" 2>/dev/null || true
    wait
    exit 0
}
trap stop INT TERM
for n in node-a node-b; do
    mkdir -p "$dir/$n"
    if [ ! -f "$dir/$n/QUARNEL.CFG" ]; then
        cp -r "$here/$n/." "$dir/$n/"
    fi
    # Standard input is no terminal: the node runs without its console and
    # ends in order on SIGTERM.
    (cd "$dir/$n" && exec "$QNWIN" </dev/null >qnwin.out 2>&1) &
    pids+=($!)
    echo "$n: pid $! in $dir/$n"
done
echo "node A: telnet localhost 8123, http://localhost:8180/"
echo "node B: telnet localhost 8223, http://localhost:8280/"
echo "log in as Q1ANN at node A, as Q1BOB at node B, password demo (sysop: @ sysoppass)"
echo "Ctrl-C stops both nodes"
wait
