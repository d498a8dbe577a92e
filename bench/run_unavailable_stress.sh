#!/usr/bin/env bash
# Stress for rare stream failures: rounds of 64 concurrent DownLoads of a
# 64 MiB file, each call on its own connection, against one tremlow. Counts
# the calls that did not end OK, keeps each failure's status text, and
# snapshots the server (threads, descriptors, memory, sockets, log) after a
# round that failed, to tell a server that closed or refused from a client.
#
#   bench/run_unavailable_stress.sh [BUILD_DIR]   (default ./build; needs root)
#
# STRESS_ROUNDS (default 32, i.e. 2048 streams), STRESS_CALLS (64) and
# STRESS_SIZE_MB (64) set the load. Not part of the test suite: it runs for
# minutes. Every process and file it makes is removed at exit.
set -euo pipefail
. "$(dirname "$0")/tremlow_ns.sh"

BUILD=$(cd "${1:-./build}" && pwd)
ROUNDS=${STRESS_ROUNDS:-32}
CALLS=${STRESS_CALLS:-64}
SIZE_MB=${STRESS_SIZE_MB:-64}
STEP_TIMEOUT=${STRESS_STEP_TIMEOUT:-300}

[ "$(id -u)" -eq 0 ] || { echo "run as root (tremlow runs in a private mount namespace)" >&2; exit 2; }
cmake --build "$BUILD" -j4 --target tremlow load_client >/dev/null
TREMLOW=$BUILD/src/dataservice/tremlow
CLIENT=$BUILD/bench/load_client

WORK=$(mktemp -d /tmp/tremlow-stress.XXXXXX)
TPID=""
cleanup() {
  if [ -n "$TPID" ] && kill -0 "$TPID" 2>/dev/null; then
    kill "$TPID" 2>/dev/null || true
    wait "$TPID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PORT=$(free_port)
mkdir -p "$WORK/etc" "$WORK/log" "$WORK/opt"
printf 'ServerIP = 127.0.0.1\nServerPort = %s\n' "$PORT" >"$WORK/etc/tremlow.conf"
unshare -m --propagation private sh -c "$NS_SCRIPT" sh "$WORK/etc" "$WORK/log" "$WORK/opt" "$TREMLOW" \
  >"$WORK/stdout" 2>&1 </dev/null &
TPID=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.1
done

DATA=$WORK/data.bin
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$DATA"

snapshot() {  # why
  echo "---- server after $1: threads $(ls /proc/$TPID/task | wc -l), fds $(ls /proc/$TPID/fd | wc -l)," \
    "$(awk '/^VmRSS:/ { print $2 " kB RSS" }' /proc/$TPID/status)"
  ss -tn "( sport = :$PORT )" | awk 'NR > 1 { print $1 }' | sort | uniq -c | sed 's/^/     server sockets: /'
  grep -ih "error\|fail\|unavail" "$WORK"/log/* 2>/dev/null | tail -5 | sed 's/^/     log: /' || true
}

failed=0
streams=0
echo "tremlow pid $TPID port $PORT; $ROUNDS rounds of $CALLS DownLoads of $SIZE_MB MiB" >&2
for round in $(seq "$ROUNDS"); do
  out=$WORK/round.out
  if ! timeout "$STEP_TIMEOUT" "$CLIENT" --addr="127.0.0.1:$PORT" download --file="$DATA" --mode=all \
      --calls="$CALLS" >/dev/null 2>"$out"; then
    failed=$((failed + 1))
    echo "round $round: $(grep -m1 FAILED "$out" || tail -1 "$out")"
    # gRPC's own error lines on the client: a GOAWAY, a reset, a refusal.
    grep -v "verified\|FAILED" "$out" | sort | uniq -c | sort -rn | head -5 | sed 's/^/     client: /' || true
    snapshot "round $round"
  fi
  streams=$((streams + CALLS))
  kill -0 "$TPID" 2>/dev/null || { echo "tremlow died in round $round"; exit 1; }
done
snapshot "the last round"
echo "$streams streams in $ROUNDS rounds; $failed rounds with a failed call"
[ "$failed" -eq 0 ]
