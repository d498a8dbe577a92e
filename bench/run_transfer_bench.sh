#!/usr/bin/env bash
# Speed, server CPU and memory of tremlow's transfers, side by side in one run
# with anchors measured on the same file in the page cache: the local read
# ceiling (cat), the loopback TCP limit and a bare gRPC stream of the same
# replies (bare_server), a loopback rsync daemon, and the disk's own write
# speed with a final fsync (dd). Every case runs again
# over TLS (a certificate made here); those twins have no goals.
#
#   bench/run_transfer_bench.sh [BUILD_DIR]      (default ./build; needs root)
#
# BENCH_QUICK=1        small files (64 MiB, bursts of 8 MiB) for a fast check
# BENCH_SIZE_MB        the main file's size (default 1024, quick 64)
# BENCH_BURST_MB       the bursts' file size (default 64, quick 8)
# BENCH_REPEAT         runs of every plain speed case, the fastest kept (default 1)
# BENCH_STALL_CAP_MB   tremlow's RSS at which the stalled calls are let go
#                      early, so a run cannot take the shared machine's
#                      memory (default 6144); hitting it fails goal 5
# BENCH_TLS=0          skip the TLS twins
# BENCH_MATCH1_CAT_BEFORE  the one-at-a-time all-match DownLoad's ratio to
#                      the read ceiling before the engine's rewrite, the floor
#                      of goal 3's last check (default 0.36)
#
# Speeds are MiB/s (2^20 bytes a second). Server CPU is utime + stime (and
# reaped children's) of the serving process from /proc before and after each
# case, per GiB the case covered. Every case checks what it moved: the load
# client compares fingerprints, data, zero flags, counts and statuses with
# the file, uploads and rsync copies are compared byte for byte.
# Builds tremlow, load_client and bare_server in the given build dir. Every
# process and file it makes is removed at exit; each step is bounded.
set -euo pipefail
. "$(dirname "$0")/tremlow_ns.sh"

BUILD=$(cd "${1:-./build}" && pwd)
QUICK=${BENCH_QUICK:-0}
if [ "$QUICK" = 1 ]; then
  SIZE_MB=${BENCH_SIZE_MB:-64}
  BURST_MB=${BENCH_BURST_MB:-8}
else
  SIZE_MB=${BENCH_SIZE_MB:-1024}
  BURST_MB=${BENCH_BURST_MB:-64}
fi
STEP_TIMEOUT=${BENCH_STEP_TIMEOUT:-300}
REPEAT=${BENCH_REPEAT:-1}
STALL_CAP_MB=${BENCH_STALL_CAP_MB:-6144}
WITH_TLS=${BENCH_TLS:-1}
MATCH1_CAT_BEFORE=${BENCH_MATCH1_CAT_BEFORE:-0.36}
SIZE=$((SIZE_MB * 1048576))
BURST_SIZE=$((BURST_MB * 1048576))
CLK_TCK=$(getconf CLK_TCK)

[ "$(id -u)" -eq 0 ] || { echo "run as root (tremlow runs in a private mount namespace)" >&2; exit 2; }
for tool in unshare rsync python3 timeout awk openssl cmp dd; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)" >&2; exit 2; }
done

cmake --build "$BUILD" -j4 --target tremlow load_client bare_server >/dev/null
TREMLOW=$BUILD/src/dataservice/tremlow
CLIENT=$BUILD/bench/load_client
BARE=$BUILD/bench/bare_server
for p in "$TREMLOW" "$CLIENT" "$BARE"; do
  [ -x "$p" ] || { echo "$p not built in $BUILD" >&2; exit 2; }
done

# The files, uploads and rsync copies need about 5 x the size on a disk:
# /tmp unless it is tmpfs or too small, then /var/tmp, then the build dir.
need_kb=$(( SIZE / 1024 * 6 ))
pick_base() {
  local d
  for d in /tmp /var/tmp "$BUILD"; do
    [ -d "$d" ] || continue
    local fstype avail
    fstype=$(df --output=fstype "$d" | tail -1 | tr -d ' ')
    avail=$(df --output=avail "$d" | tail -1 | tr -d ' ')
    if [ "$fstype" != tmpfs ] && [ "$avail" -gt "$need_kb" ]; then echo "$d"; return; fi
  done
  return 1
}
BASE=$(pick_base) || { echo "no file system with $((need_kb / 1048576)) GiB free" >&2; exit 2; }
WORK=$(mktemp -d "$BASE/tremlow-bench.XXXXXX")

SPID=""        # the server of the current case
SRUN=""        # tremlow's directories, for its log when a case fails
SKIND=""       # tremlow, bare or rsync
SPORT=""
STALL_PID=""
WATCH_PID=""
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
stop_server() { stop_pid "$SPID"; SPID=""; SKIND=""; SRUN=""; }
# After a failed case: what tremlow logged that was not routine.
show_server_errors() {
  [ -n "$SRUN" ] || return 0
  grep -hv 'Info: ' "$SRUN"/log/*.log 2>/dev/null | grep -v '^$' | tail -20 >&2 || true
}
cleanup() {
  stop_pid "$WATCH_PID"
  stop_pid "$STALL_PID"
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_port() {  # port pid
  for _ in $(seq 300); do
    kill -0 "$2" 2>/dev/null || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
mib_rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s / 1048576; else print "n/a" }'; }
per_gib() {  # ticks bytes
  awk -v t="$1" -v n="$2" -v hz="$CLK_TCK" 'BEGIN { if (t == "" || n <= 0) print "-"; else printf "%.2f", t / hz / (n / 1073741824) }'
}
# A kB line of the server's /proc status, read without a process (the
# stall case samples it in a loop on a busy machine): in STATUS_KB, 0 if gone.
read_status_kb() {
  local k v rest
  STATUS_KB=0
  while read -r k v rest; do
    if [ "$k" = "$1:" ]; then STATUS_KB=$v; return 0; fi
  done <"/proc/$SPID/status" 2>/dev/null || true
}
status_kb() { read_status_kb "$1"; echo "$STATUS_KB"; }
hwm_mib() { awk -v k="$(status_kb VmHWM)" 'BEGIN { printf "%.0f", k / 1024 }'; }
rss_kb() { status_kb VmRSS; }
rss_mib() { awk -v k="$(rss_kb)" 'BEGIN { printf "%.0f", k / 1024 }'; }

# CPU ticks of the server so far, its reaped children's included (rsync's
# daemon forks a child per transfer); empty without a server.
server_ticks() {
  [ -n "$SPID" ] || return 0
  if [ "$SKIND" = rsync ]; then
    # A transfer's child may outlive the client by a moment.
    for _ in $(seq 50); do
      awk -v p="$SPID" '{ sub(/^.*\) /, ""); if ($2 == p) found = 1 } END { exit !found }' \
        /proc/[0-9]*/stat 2>/dev/null || break
      sleep 0.1
    done
  fi
  awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$SPID/stat"
}

# tremlow runs through NS_SCRIPT; TLS when the bench's certificate is placed
# as its server.crt/server.key.
start_tremlow() {  # tag
  local run=$WORK/tremlow.$1$TLS
  mkdir -p "$run/etc" "$run/log" "$run/opt"
  SPORT=$(free_port)
  printf 'ServerIP = 127.0.0.1\nServerPort = %s\n' "$SPORT" >"$run/etc/tremlow.conf"
  if [ "$TLS" = 1 ]; then
    cp "$CERT" "$run/opt/server.crt"
    cp "$KEY" "$run/opt/server.key"
  fi
  # unshare and sh exec in place, so $! ends up being tremlow itself.
  unshare -m --propagation private sh -c "$NS_SCRIPT" sh "$run/etc" "$run/log" "$run/opt" "$TREMLOW" \
    >"$run/stdout" 2>&1 </dev/null &
  SPID=$!
  SKIND=tremlow
  SRUN=$run
  if ! wait_port "$SPORT" "$SPID"; then
    echo "tremlow did not start serving; its output:" >&2
    cat "$run/stdout" >&2
    exit 1
  fi
  case "$(readlink "/proc/$SPID/exe")" in
    */tremlow) ;;
    *) echo "pid $SPID is not tremlow" >&2; exit 1 ;;
  esac
}
start_bare() {  # grpc|tcp
  local tls_args=()
  [ "$TLS" = 1 ] && tls_args=(--tls-cert="$CERT" --tls-key="$KEY")
  SPORT=$(free_port)
  "$BARE" "$1" --port="$SPORT" --file="$DATA" "${tls_args[@]}" >"$WORK/bare.$1$TLS.log" 2>&1 </dev/null &
  SPID=$!
  SKIND=bare
  wait_port "$SPORT" "$SPID" || { echo "bare_server $1 did not start" >&2; cat "$WORK/bare.$1$TLS.log" >&2; exit 1; }
}

# Results by key; a TLS twin's key is the plain one with TAG " [tls]".
declare -A MIBS CPUG NOTE MEM
ORDER=()
FAILED=0
TLS=0
TAG=""
record() {  # name mibs cpu_per_gib note
  local key=$1$TAG
  [ -n "$TAG" ] || ORDER+=("$1")
  MIBS[$key]=$2; CPUG[$key]=$3
  [ -n "$TAG" ] || NOTE[$1]=$4
}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }

# One load_client run against the current server: LAST_BYTES, LAST_SECS and
# LAST_TICKS (the server's CPU ticks during it); false if it failed a check.
client_once() {  # name args...
  local name=$1 line t0 t1
  shift
  local tls_args=()
  [ "$TLS" = 1 ] && tls_args=(--tls-root="$CERT")
  t0=$(server_ticks)
  if ! line=$(timeout "$STEP_TIMEOUT" "$CLIENT" --addr="127.0.0.1:$SPORT" "${tls_args[@]}" --name="$name$TAG" "$@" |
              grep '^RESULT '); then
    return 1
  fi
  t1=$(server_ticks)
  # The name may hold spaces: the last four fields are the figures.
  read -r LAST_BYTES LAST_SECS <<<"$(awk '{ print $(NF-3), $(NF-1) }' <<<"$line")"
  LAST_TICKS=${t0:+$((t1 - t0))}
}
# A load_client case, the fastest of REPEAT runs (TLS twins run once).
run_client() {  # name note args...
  local name=$1 note=$2 best_s="" best_b="" best_t="" i reps=$REPEAT
  shift 2
  [ "$TLS" = 1 ] && reps=1
  echo "== $name$TAG" >&2
  for i in $(seq "$reps"); do
    if ! client_once "$name" "$@"; then
      echo "$name$TAG FAILED" >&2
      show_server_errors
      record "$name" "FAILED" "-" "$note"
      FAILED=1
      return 0
    fi
    if faster "$LAST_SECS" "$best_s"; then best_s=$LAST_SECS; best_b=$LAST_BYTES; best_t=$LAST_TICKS; fi
  done
  record "$name" "$(mib_rate "$best_b" "$best_s")" "$(per_gib "$best_t" "$best_b")" "$note"
}
# A shell command over `bytes`; PREP (if set) runs untimed before each run,
# CHECK (if set) after each, and a failing CHECK fails the case.
PREP=""
CHECK=""
run_timed() {  # name note bytes command...
  local name=$1 note=$2 bytes=$3 t0 t1 c0 c1 secs best_s="" best_t="" i
  shift 3
  echo "== $name" >&2
  for i in $(seq "$REPEAT"); do
    [ -z "$PREP" ] || eval "$PREP"
    c0=$(server_ticks)
    t0=$(now)
    if timeout "$STEP_TIMEOUT" "$@" && t1=$(now) && { [ -z "$CHECK" ] || eval "$CHECK"; }; then
      c1=$(server_ticks)
      secs=$(elapsed "$t0" "$t1")
      if faster "$secs" "$best_s"; then best_s=$secs; best_t=${c0:+$((c1 - c0))}; fi
    else
      echo "$name FAILED" >&2
      record "$name" "FAILED" "-" "$note"
      FAILED=1
      return 0
    fi
  done
  record "$name" "$(mib_rate "$bytes" "$best_s")" "$(per_gib "$best_t" "$bytes")" "$note"
}

# 16 stalled all-data DownLoads of the main file and 4 stalled
# BitMapDownLoads of every slice of the largest size (4 MiB less 4 KiB), on
# a fresh tremlow; once its memory settles, another client's DownLoad (of a
# quarter of the file, to keep the stall short on a busy machine) must still
# complete; then the stalled calls are let go and each must finish with the
# right bytes.
# The stall must stay well under 20 s: gRPC sets its keep-alive timeout
# (20 s by default) as the server sockets' TCP_USER_TIMEOUT, and the kernel
# aborts a connection whose peer has shown a zero window that long.
stall_case() {
  start_tremlow stall
  local rel=$WORK/release$TLS out=$WORK/stall$TLS.out capped=$WORK/capped$TLS rc=0 prev=0 cur line t_held
  local tls_args=()
  [ "$TLS" = 1 ] && tls_args=(--tls-root="$CERT")
  rm -f "$rel" "$capped"
  echo "== stalled calls$TAG" >&2
  timeout $((STEP_TIMEOUT + 200)) "$CLIENT" --addr="127.0.0.1:$SPORT" "${tls_args[@]}" --name="stalled calls$TAG" \
    --timeout="$((STEP_TIMEOUT + 150))" stall --file="$DATA" --downloads=16 --bitmaps=4 --slice=4190208 \
    --release="$rel" --hold=150 >"$out" 2>"$WORK/stall$TLS.err" </dev/null &
  STALL_PID=$!
  # The shared machine's guard: let the calls go once tremlow holds too much.
  (
    while [ ! -e "$rel" ] && kill -0 "$SPID" 2>/dev/null; do
      read_status_kb VmRSS
      if [ "$STATUS_KB" -gt $((STALL_CAP_MB * 1024)) ]; then rss_mib >"$capped"; touch "$rel"; break; fi
      sleep 0.1
    done
  ) &
  WATCH_PID=$!
  for _ in $(seq 600); do
    grep -q '^STALLED' "$out" 2>/dev/null && break
    kill -0 "$STALL_PID" 2>/dev/null || break
    sleep 0.1
  done
  t_held=$(now)
  # Settled: no growth above 2 % for 1 s, or 5 s gone.
  local start=${EPOCHREALTIME/./} since=${EPOCHREALTIME/./}
  while [ ! -e "$rel" ] && [ $((${EPOCHREALTIME/./} - start)) -lt 5000000 ]; do
    read_status_kb VmRSS
    cur=$STATUS_KB
    if [ "$cur" -gt $((prev + prev / 50)) ]; then
      prev=$cur
      since=${EPOCHREALTIME/./}
    elif [ $((${EPOCHREALTIME/./} - since)) -ge 1000000 ]; then
      break
    fi
    sleep 0.1
  done
  MEM[stall_settled$TLS]=$(rss_mib)
  local saved_repeat=$REPEAT saved_timeout=$STEP_TIMEOUT
  REPEAT=1
  STEP_TIMEOUT=120
  run_client "DownLoad beside the stalled calls" "another client's all-data DownLoad (a quarter of the file)" \
    download --file="$PROBE" --mode=all --timeout=110
  REPEAT=$saved_repeat
  STEP_TIMEOUT=$saved_timeout
  MEM[stall_hwm$TLS]=$(hwm_mib)
  touch "$rel"
  MEM[stall_secs$TLS]=$(awk -v a="$t_held" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
  wait "$STALL_PID" || rc=$?
  STALL_PID=""
  stop_pid "$WATCH_PID"
  WATCH_PID=""
  MEM[stall_capped$TLS]=$(cat "$capped" 2>/dev/null || true)
  MEM[stall_held$TLS]=$(awk '/^STALLED/ { print $2 }' "$out")
  MEM[stall_drain_hwm$TLS]=$(hwm_mib)
  line=$(grep '^RESULT ' "$out" || true)
  if [ "$rc" -ne 0 ] || [ -z "$line" ]; then
    echo "stalled calls$TAG FAILED:" >&2
    cat "$WORK/stall$TLS.err" >&2
    show_server_errors
    record "stalled calls, then drained" "FAILED" "-" "16 DownLoads + 4 BitMapDownLoads (largest slices)"
    FAILED=1
    MEM[stall_ok$TLS]=0
  else
    read -r LAST_BYTES LAST_SECS <<<"$(awk '{ print $(NF-3), $(NF-1) }' <<<"$line")"
    record "stalled calls, then drained" "$(mib_rate "$LAST_BYTES" "$LAST_SECS")" "-" \
      "16 DownLoads + 4 BitMapDownLoads (largest slices); MiB/s once let go"
    MEM[stall_ok$TLS]=1
  fi
  stop_server
}

# Six bursts of 32 concurrent DownLoads of the bursts file on a fresh
# tremlow; its idle RSS after each.
bursts_case() {
  start_tremlow bursts
  local b bytes=0 secs=0 ticks=0 speeds="" rss="" ok=1
  echo "== bursts$TAG" >&2
  for b in 1 2 3 4 5 6; do
    if ! client_once "burst $b" download --file="$BURSTF" --mode=all --calls=32; then
      ok=0
      break
    fi
    bytes=$((bytes + LAST_BYTES))
    ticks=$((ticks + LAST_TICKS))
    secs=$(awk -v a="$secs" -v b="$LAST_SECS" 'BEGIN { print a + b }')
    speeds="$speeds $(mib_rate "$LAST_BYTES" "$LAST_SECS")"
    sleep 2
    rss="$rss $(rss_mib)"
  done
  MEM[bursts_rss$TLS]=${rss# }
  if [ "$ok" = 1 ]; then
    record "DownLoad bursts, 6 x 32 calls" "$(mib_rate "$bytes" "$secs")" "$(per_gib "$ticks" "$bytes")" \
      "$BURST_MB MiB file; per burst:$speeds"
  else
    echo "bursts$TAG FAILED" >&2
    show_server_errors
    record "DownLoad bursts, 6 x 32 calls" "FAILED" "-" "$BURST_MB MiB file"
    FAILED=1
  fi
  stop_server
}

# Every case that has a TLS twin.
suite() {
  start_bare tcp
  run_client "loopback TCP, 128 KiB writes" "bare_server tcp; bytes compared" tcp --file="$DATA"
  stop_server
  start_bare grpc
  run_client "bare gRPC stream, 128 KiB replies" "bare_server grpc: sync API, defaults" \
    download --file="$DATA" --mode=all
  stop_server

  start_tremlow single
  run_client "DownLoad all data" "hello + half-close; bytes hashed vs file" download --file="$DATA" --mode=all
  run_client "DownLoad all match, one at a time" "a fingerprint a write" download --file="$DATA" --mode=match
  run_client "DownLoad all match, batching" "buffer_hint, flushed every 64th and at the end" \
    download --file="$DATA" --mode=match --batch=64
  run_client "DownLoad zero file" "every chunk a zero flag" download --file="$ZERO" --mode=all
  run_client "Upload" "incl. final fsync; target compared" upload --src="$DATA" --dst="$WORK/upload.bin"
  rm -f "$WORK/upload.bin"
  run_client "RandomUpload" "incl. final fsync; target compared" random-upload --src="$DATA" --dst="$WORK/random.bin"
  rm -f "$WORK/random.bin"
  run_client "BitMapDownLoad 55.." "every other 131072-byte slice; MiB/s of slices sent" \
    bitmap --file="$DATA" --slice=131072 --pattern=55
  MEM[single$TLS]=$(hwm_mib)
  stop_server

  start_tremlow concurrent
  run_client "DownLoad all data x8" "8 calls, each on its own connection; aggregate" \
    download --file="$DATA" --mode=all --calls=8
  MEM[x8$TLS]=$(hwm_mib)
  stop_server

  stall_case
  bursts_case
}

rsync_cases() {
  local root=$WORK/rsync url
  mkdir -p "$root/src" "$root/dst" "$WORK/pull"
  ln "$DATA" "$root/src/data.bin"
  cat >"$WORK/rsyncd.conf" <<EOF
use chroot = no
[bench]
  path = $root
  read only = no
  uid = root
  gid = root
EOF
  SPORT=$(free_port)
  rsync --daemon --no-detach --config="$WORK/rsyncd.conf" --port="$SPORT" --address=127.0.0.1 \
    >"$WORK/rsyncd.log" 2>&1 </dev/null &
  SPID=$!
  SKIND=rsync
  wait_port "$SPORT" "$SPID" || { echo "rsync daemon did not start" >&2; cat "$WORK/rsyncd.log" >&2; exit 1; }
  url=rsync://127.0.0.1:$SPORT/bench
  PREP='rm -f "$root/dst/data.bin"'
  CHECK='cmp -s "$DATA" "$root/dst/data.bin"'
  run_timed "rsync whole-file push" "--whole-file to an empty destination" "$SIZE" \
    rsync --whole-file "$DATA" "$url/dst/"
  PREP='rm -f "$WORK/pull/data.bin"'
  CHECK='cmp -s "$DATA" "$WORK/pull/data.bin"'
  run_timed "rsync whole-file pull" "--whole-file from the daemon to an empty destination" "$SIZE" \
    rsync --whole-file "$url/src/data.bin" "$WORK/pull/"
  # --ignore-times makes rsync run its block-checksum comparison over the
  # identical copy instead of trusting size and time: the same shape of
  # work as an all-match DownLoad.
  PREP=""
  CHECK='cmp -s "$DATA" "$root/dst/data.bin"'
  run_timed "rsync unchanged -I push" "--ignore-times --no-whole-file, identical copy" "$SIZE" \
    rsync --ignore-times --no-whole-file "$DATA" "$url/dst/"
  CHECK='cmp -s "$DATA" "$WORK/pull/data.bin"'
  run_timed "rsync unchanged -I pull" "--ignore-times --no-whole-file, identical copy" "$SIZE" \
    rsync --ignore-times --no-whole-file "$url/src/data.bin" "$WORK/pull/"
  CHECK='cmp -s "$DATA" "$root/dst/data.bin"'
  run_timed "rsync unchanged -c push" "--checksum: whole-file digests on both sides" "$SIZE" \
    rsync -c "$DATA" "$url/dst/"
  CHECK=""
  stop_server
  rm -rf "$root" "$WORK/pull"
}

# The disk's own speed for a copy that ends with fsync, as an upload does:
# the ceiling of goal 4 on this machine (no server, no goal of its own).
disk_case() {
  PREP='rm -f "$WORK/dd.bin"'
  CHECK='cmp -s "$DATA" "$WORK/dd.bin"'
  run_timed "disk write + fsync (dd)" "1 MiB writes, conv=fsync, on the uploads' file system" "$SIZE" \
    dd if="$DATA" of="$WORK/dd.bin" bs=1M conv=fsync status=none
  PREP=""
  CHECK=""
  rm -f "$WORK/dd.bin"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
echo "work dir $WORK, file $SIZE_MB MiB, bursts file $BURST_MB MiB" >&2
DATA=$WORK/data.bin
ZERO=$WORK/zero.bin
BURSTF=$WORK/burst.bin
PROBE=$WORK/probe.bin
CERT=$WORK/tls.crt
KEY=$WORK/tls.key
head -c "$SIZE" /dev/urandom >"$DATA"
head -c "$SIZE" /dev/zero >"$ZERO"
head -c "$BURST_SIZE" /dev/urandom >"$BURSTF"
head -c $((SIZE / 4)) "$DATA" >"$PROBE"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$KEY" -out "$CERT" >/dev/null 2>&1 ||
  { echo "openssl could not make the certificate" >&2; exit 2; }
cat "$DATA" "$ZERO" "$BURSTF" "$PROBE" >/dev/null  # all in the page cache before any timing

SPID=""
# Timed inside the reader: a process start would weigh on a small file.
READ_KEY="read ceiling (cat's 128 KiB reads)"
run_client "$READ_KEY" "no server; the file read whole" read --file="$DATA"
suite
rsync_cases
disk_case
if [ "$WITH_TLS" = 1 ]; then
  TLS=1
  TAG=" [tls]"
  suite
  TLS=0
  TAG=""
fi

# ---- the table
printf '\n%-36s %9s %9s %9s %9s  %s\n' "case" "MiB/s" "CPU-s/GiB" "TLS MiB/s" "CPU-s/GiB" "note"
printf '%-36s %9s %9s %9s %9s  %s\n' "------------------------------------" "---------" "---------" \
  "---------" "---------" "----"
for name in "${ORDER[@]}"; do
  printf '%-36s %9s %9s %9s %9s  %s\n' "$name" "${MIBS[$name]}" "${CPUG[$name]}" \
    "${MIBS[$name [tls]]:--}" "${CPUG[$name [tls]]:--}" "${NOTE[$name]}"
done
echo
echo "MiB = 2^20 bytes; main file $SIZE bytes, bursts file $BURST_SIZE bytes, on $BASE's file system, page cache warm;"
echo "best of $REPEAT (TLS twins once); CPU-s/GiB = the server's utime+stime over the case, per GiB the case covered"
echo "(rsync: its daemon and the daemon's children; the read ceiling has no server)."
echo "load average before / after: $LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
mem_line() {  # label key
  printf '%-58s %s' "$1" "${MEM[$2]:-?}"
  [ "$WITH_TLS" = 1 ] && printf '   [tls] %s' "${MEM[${2%0}1]:-?}"
  echo
}
mem_line "tremlow VmHWM after the single-call cases (MiB):" single0
mem_line "tremlow VmHWM, fresh, after 8 concurrent DownLoads (MiB):" x80
mem_line "stalled calls held:" stall_held0
mem_line "stalled: seconds held (under 20, see stall_case):" stall_secs0
mem_line "stalled: tremlow RSS once settled (MiB):" stall_settled0
mem_line "stalled: VmHWM until let go (MiB):" stall_hwm0
mem_line "stalled: VmHWM after they drained (MiB):" stall_drain_hwm0
mem_line "stalled: let go early at the cap, RSS (MiB):" stall_capped0
mem_line "bursts: idle RSS after each of the six (MiB):" bursts_rss0

# ---- the goals, from this run's figures
best_of() { awk -v a="$1" -v b="$2" 'BEGIN { a += 0; b += 0; print (a > b ? a : b) }'; }
PASSED=0
GOALS=0
# goal value op target [tls value]
goal() {
  local label=$1 v=$2 op=$3 target=$4 twin=${5:-} verdict
  if awk -v v="$v" -v t="$target" -v op="$op" 'BEGIN {
       if (v == "n/a" || v == "" || v == "-" || v == "FAILED") exit 1
       if (op == "<=") exit !(v + 0 <= t + 0); if (op == "<") exit !(v + 0 < t + 0); exit !(v + 0 >= t + 0) }'; then
    verdict=PASS
    PASSED=$((PASSED + 1))
  else
    verdict=FAIL
  fi
  GOALS=$((GOALS + 1))
  printf '%-62s %8s %2s %-6s %-4s %s\n' "$label" "$v" "$op" "$target" "$verdict" "${twin:+[tls] $twin}"
}
g_ratio() {  # a-key b-key [tag]
  ratio "${MIBS[$1${3:-}]:-}" "${MIBS[$2${3:-}]:-}"
}
rsync_whole=$(best_of "${MIBS[rsync whole-file push]:-0}" "${MIBS[rsync whole-file pull]:-0}")
rsync_push=${MIBS[rsync whole-file push]:-0}
T=" [tls]"
tw() { [ "$WITH_TLS" = 1 ] && "$@" || true; }
echo
printf '%-62s %8s %2s %-6s %-4s %s\n' "goal" "measured" "" "target" "" "TLS twin (no goal)"
goal "1 DownLoad all data: server CPU-s/GiB" "${CPUG[DownLoad all data]}" "<=" 1.0 \
  "$(tw echo "${CPUG[DownLoad all data$T]:-}")"
goal "1 DownLoad all data / bare gRPC stream" "$(g_ratio "DownLoad all data" "bare gRPC stream, 128 KiB replies")" \
  ">=" 1.0 "$(tw g_ratio "DownLoad all data" "bare gRPC stream, 128 KiB replies" "$T")"
goal "1 DownLoad all data / rsync whole-file (best of push, pull)" \
  "$(ratio "${MIBS[DownLoad all data]}" "$rsync_whole")" ">=" 1.3 \
  "$(tw ratio "${MIBS[DownLoad all data$T]:-}" "$rsync_whole")"
goal "2 8 concurrent all-data DownLoads / one call" "$(g_ratio "DownLoad all data x8" "DownLoad all data")" ">=" 3.0 \
  "$(tw g_ratio "DownLoad all data x8" "DownLoad all data" "$T")"
goal "3 DownLoad all match, batching / cat" "$(g_ratio "DownLoad all match, batching" "$READ_KEY")" \
  ">=" 0.75 "$(tw ratio "${MIBS[DownLoad all match, batching$T]:-}" "${MIBS[$READ_KEY]}")"
goal "3 DownLoad all match, batching: server CPU-s/GiB" "${CPUG[DownLoad all match, batching]}" "<=" 0.5 \
  "$(tw echo "${CPUG[DownLoad all match, batching$T]:-}")"
goal "3 DownLoad all match, one at a time / cat (today's ratio)" \
  "$(g_ratio "DownLoad all match, one at a time" "$READ_KEY")" ">=" "$MATCH1_CAT_BEFORE" \
  "$(tw ratio "${MIBS[DownLoad all match, one at a time$T]:-}" "${MIBS[$READ_KEY]}")"
goal "4 Upload / rsync whole-file push" "$(ratio "${MIBS[Upload]}" "$rsync_push")" ">=" 1.0 \
  "$(tw ratio "${MIBS[Upload$T]:-}" "$rsync_push")"
goal "4 RandomUpload / rsync whole-file push" "$(ratio "${MIBS[RandomUpload]}" "$rsync_push")" ">=" 1.0 \
  "$(tw ratio "${MIBS[RandomUpload$T]:-}" "$rsync_push")"
stall_peak() {  # tls: the peak until let go, or "n/a" when the cap cut it short
  if [ -n "${MEM[stall_capped$1]:-}" ]; then echo "n/a"; else echo "${MEM[stall_hwm$1]:-n/a}"; fi
}
goal "5 stalled calls: peak VmHWM MiB (cap $STALL_CAP_MB: n/a if hit)" "$(stall_peak 0)" "<" 1024 \
  "$(tw stall_peak 1)"
goal "5 DownLoad beside the stalled calls / one call (full speed)" \
  "$(g_ratio "DownLoad beside the stalled calls" "DownLoad all data")" ">=" 0.8 \
  "$(tw g_ratio "DownLoad beside the stalled calls" "DownLoad all data" "$T")"
goal "5 stalled calls all finished, bytes checked (1 = yes)" "${MEM[stall_ok0]:-0}" ">=" 1 \
  "$(tw echo "${MEM[stall_ok1]:-0}")"
bursts_growth() {  # tls
  local r=${MEM[bursts_rss$1]:-}
  awk -v r="$r" 'BEGIN { n = split(r, a, " "); if (n < 6 || a[1] <= 0) print "n/a"; else printf "%.2f", a[n] / a[1] }'
}
goal "5 idle RSS after the 6th burst / after the 1st" "$(bursts_growth 0)" "<=" 1.5 "$(tw bursts_growth 1)"
printf '%-62s %8s\n' "(no goal) Upload / disk write + fsync" "$(ratio "${MIBS[Upload]}" "${MIBS[disk write + fsync (dd)]:-}")"
printf '%-62s %8s\n' "(no goal) RandomUpload / disk write + fsync" \
  "$(ratio "${MIBS[RandomUpload]}" "${MIBS[disk write + fsync (dd)]:-}")"
printf '%-62s %8s\n' "(no goal) rsync whole-file push / disk write + fsync" \
  "$(ratio "$rsync_push" "${MIBS[disk write + fsync (dd)]:-}")"
echo
echo "goals met: $PASSED of $GOALS$([ "$QUICK" = 1 ] && echo " (quick mode: small files, figures only indicative)")"
[ "$FAILED" = 0 ] || echo "SOME CASES FAILED their checks (see above)"
exit "$FAILED"
