#!/usr/bin/env bash
# Speed and memory of tremlow's transfers, with the local read ceiling and a
# loopback rsync daemon as anchors, all on the same file in the page cache.
#
#   bench/run_transfer_bench.sh [BUILD_DIR]      (default ./build; needs root)
#
# BENCH_SIZE_MB (default 1024) sets the file size, for quick trial runs;
# BENCH_REPEAT (default 1) runs every case that many times and keeps the
# fastest, which damps the noise of a shared machine.
# Builds only tremlow and load_client in the given build dir. Every process
# and file it makes is removed at exit; each step is bounded by `timeout`.
set -euo pipefail

BUILD=$(cd "${1:-./build}" && pwd)
SIZE_MB=${BENCH_SIZE_MB:-1024}
STEP_TIMEOUT=${BENCH_STEP_TIMEOUT:-300}
REPEAT=${BENCH_REPEAT:-1}
SIZE=$((SIZE_MB * 1048576))

[ "$(id -u)" -eq 0 ] || { echo "run as root (tremlow runs in a private mount namespace)" >&2; exit 2; }
for tool in unshare rsync python3 timeout awk; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)" >&2; exit 2; }
done

cmake --build "$BUILD" -j"$(nproc)" --target tremlow load_client >/dev/null
TREMLOW=$BUILD/src/dataservice/tremlow
CLIENT=$BUILD/bench/load_client
[ -x "$TREMLOW" ] && [ -x "$CLIENT" ] || { echo "tremlow or load_client not built in $BUILD" >&2; exit 2; }

# The file, its copies and the uploads need about 4 x the size on a disk:
# /tmp unless it is tmpfs or too small, then /var/tmp, then the build dir.
need_kb=$(( SIZE / 1024 * 5 ))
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

TPID=""
RPID=""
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
cleanup() {
  stop_pid "$TPID"
  stop_pid "$RPID"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {  # port pid
  for _ in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", n / s / 1e6; else print "0" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# tremlow in its own mount namespace, with temp dirs over its fixed paths.
NS_SCRIPT='set -e
mkdir -p /etc/tremlow /var/log/tremlow /opt/tremlow
mount --bind "$1" /etc/tremlow
mount --bind "$2" /var/log/tremlow
mount --bind "$3" /opt/tremlow
shift 3
exec "$@"'
TPORT=""
start_tremlow() {
  local run=$WORK/tremlow.$1
  mkdir -p "$run/etc" "$run/log" "$run/opt"
  TPORT=$(free_port)
  printf 'ServerIP = 127.0.0.1\nServerPort = %s\n' "$TPORT" >"$run/etc/tremlow.conf"
  # unshare and sh exec in place, so $! ends up being tremlow itself.
  unshare -m --propagation private sh -c "$NS_SCRIPT" sh "$run/etc" "$run/log" "$run/opt" "$TREMLOW" \
    >"$run/stdout" 2>&1 </dev/null &
  TPID=$!
  if ! wait_port "$TPORT" "$TPID"; then
    echo "tremlow did not start serving; its output:" >&2
    cat "$run/stdout" >&2
    exit 1
  fi
  case "$(readlink "/proc/$TPID/exe")" in
    */tremlow) ;;
    *) echo "pid $TPID is not tremlow" >&2; exit 1 ;;
  esac
}
stop_tremlow() { stop_pid "$TPID"; TPID=""; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$TPID/status"; }

declare -A MBPS SECS NOTE
ORDER=()
FAILED=0
record() {  # name seconds mbps note
  ORDER+=("$1"); SECS[$1]=$2; MBPS[$1]=$3; NOTE[$1]=${4:-}
}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
# A load_client case; its RESULT line gives bytes, seconds and MB/s.
run_client() {  # name note args...
  local name=$1 note=$2 line secs mbps best_s="" best_r="" i
  shift 2
  echo "== $name" >&2
  for i in $(seq "$REPEAT"); do
    if line=$(timeout "$STEP_TIMEOUT" "$CLIENT" --addr="127.0.0.1:$TPORT" --name="$name" "$@" | grep '^RESULT '); then
      # The name may hold spaces: the last two fields are seconds and MB/s.
      read -r secs mbps <<<"$(awk '{ print $(NF-1), $NF }' <<<"$line")"
      if faster "$secs" "$best_s"; then best_s=$secs; best_r=$mbps; fi
    else
      echo "$name FAILED" >&2
      record "$name" "-" "FAILED" "$note"
      FAILED=1
      return 0
    fi
  done
  record "$name" "$best_s" "$best_r" "$note"
}
# A shell anchor over the whole file; PREP (if set) runs untimed before each.
PREP=""
run_timed() {  # name note command...
  local name=$1 note=$2 t0 t1 secs best_s="" i
  shift 2
  echo "== $name" >&2
  for i in $(seq "$REPEAT"); do
    [ -z "$PREP" ] || eval "$PREP"
    t0=$(now)
    if timeout "$STEP_TIMEOUT" "$@"; then
      t1=$(now)
      secs=$(elapsed "$t0" "$t1")
      if faster "$secs" "$best_s"; then best_s=$secs; fi
    else
      echo "$name FAILED" >&2
      record "$name" "-" "FAILED" "$note"
      FAILED=1
      return 0
    fi
  done
  record "$name" "$best_s" "$(rate "$SIZE" "$best_s")" "$note"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
echo "work dir $WORK, file size $SIZE_MB MiB" >&2
DATA=$WORK/data.bin
ZERO=$WORK/zero.bin
head -c "$SIZE" /dev/urandom >"$DATA"
head -c "$SIZE" /dev/zero >"$ZERO"
cat "$DATA" "$ZERO" >/dev/null  # both in the page cache before any timing

run_timed "cat (read ceiling)" "cat file > /dev/null" sh -c 'cat "$1" > /dev/null' sh "$DATA"

start_tremlow single
run_client "DownLoad all data" "hello + half-close; bytes hashed vs file" download --file="$DATA" --mode=all
run_client "DownLoad all match" "every chunk fingerprint streamed" download --file="$DATA" --mode=match
run_client "DownLoad zero file" "every chunk a zero flag" download --file="$ZERO" --mode=all
run_client "Upload" "incl. final fsync; target compared" upload --src="$DATA" --dst="$WORK/upload.bin"
rm -f "$WORK/upload.bin"
run_client "RandomUpload" "incl. final fsync; target compared" random-upload --src="$DATA" --dst="$WORK/random.bin"
rm -f "$WORK/random.bin"
run_client "BitMapDownLoad 55.." "every other 131072-byte slice; MB/s of slices sent" bitmap --file="$DATA" --slice=131072 --pattern=55
SINGLE_HWM=$(hwm_kb)
stop_tremlow

# A fresh tremlow for the concurrent case, so its peak is that case's own.
start_tremlow concurrent
BASE_HWM=$(hwm_kb)
run_client "DownLoad all data x8" "8 concurrent calls; aggregate MB/s" download --file="$DATA" --mode=all --calls=8
CONC_HWM=$(hwm_kb)
stop_tremlow

# Anchors: a loopback rsync daemon receiving the same file.
RSYNC_ROOT=$WORK/rsync
mkdir -p "$RSYNC_ROOT/dst"
cat >"$WORK/rsyncd.conf" <<EOF
use chroot = no
[bench]
  path = $RSYNC_ROOT
  read only = no
  uid = root
  gid = root
EOF
RPORT=$(free_port)
rsync --daemon --no-detach --config="$WORK/rsyncd.conf" --port="$RPORT" --address=127.0.0.1 \
  >"$WORK/rsyncd.log" 2>&1 </dev/null &
RPID=$!
wait_port "$RPORT" "$RPID" || { echo "rsync daemon did not start" >&2; cat "$WORK/rsyncd.log" >&2; exit 1; }
URL=rsync://127.0.0.1:$RPORT/bench/dst/
PREP='rm -f "$RSYNC_ROOT/dst/data.bin"'
run_timed "rsync whole-file" "--whole-file to an empty destination" rsync --whole-file "$DATA" "$URL"
PREP=""
cmp -s "$DATA" "$RSYNC_ROOT/dst/data.bin" || { echo "rsync whole-file copy differs" >&2; FAILED=1; }
# --ignore-times makes rsync run its block-checksum comparison over the
# identical copy instead of trusting size and time: the same shape of work
# as an all-match DownLoad.
run_timed "rsync unchanged (-I)" "--ignore-times --no-whole-file, identical copy" \
  sh -c 'rsync --ignore-times --no-whole-file --stats "$1" "$2" > "$3"' sh "$DATA" "$URL" "$WORK/rsync-I.stats"
LITERAL=$(awk -F: '/^Literal data/ { gsub(/^ +/, "", $2); print $2 }' "$WORK/rsync-I.stats" 2>/dev/null || true)
cmp -s "$DATA" "$RSYNC_ROOT/dst/data.bin" || { echo "rsync -I copy differs" >&2; FAILED=1; }
run_timed "rsync unchanged (-c)" "--checksum: whole-file digests on both sides" rsync -c "$DATA" "$URL"
stop_pid "$RPID"
RPID=""

printf '\n%-24s %10s %10s  %s\n' "case" "MB/s" "seconds" "note"
printf '%-24s %10s %10s  %s\n' "------------------------" "----------" "----------" "----"
for name in "${ORDER[@]}"; do
  printf '%-24s %10s %10s  %s\n' "$name" "${MBPS[$name]}" "${SECS[$name]}" "${NOTE[$name]}"
done
echo
echo "MB = 10^6 bytes; file $SIZE bytes on $BASE's file system, page cache warm; best of $REPEAT"
echo "load average before / after: $LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
echo "rsync -I literal data: ${LITERAL:-?}"
echo "ratio all-data DownLoad / rsync whole-file:     $(ratio "${MBPS[DownLoad all data]}" "${MBPS[rsync whole-file]}") (goal >= 2)"
echo "ratio all-match DownLoad / rsync unchanged -I:  $(ratio "${MBPS[DownLoad all match]}" "${MBPS[rsync unchanged (-I)]}") (goal >= 5)"
echo "ratio all-match DownLoad / rsync unchanged -c:  $(ratio "${MBPS[DownLoad all match]}" "${MBPS[rsync unchanged (-c)]}")"
echo "tremlow VmHWM after the single-call cases:      ${SINGLE_HWM:-?} kB"
echo "tremlow VmHWM, fresh process, idle / after 8 concurrent DownLoads: ${BASE_HWM:-?} kB / ${CONC_HWM:-?} kB"
exit "$FAILED"
