#!/usr/bin/env bash
# Frambit on media as users have them (see bench/README.md, "Media").
#
#   bench/medium.sh [WORK_DIR]
#
# Needs root (a FUSE mount and a loop device) and a build with frambit-cli,
# frambit-fuse-medium and frambit-bench-gen. Builds the images if missing
# (make-images.sh, then card.img and sparse.img), then measures:
#   - slow card: card.img, three quarters video, served by frambit-fuse-medium
#     at a fixed rate without the page cache; `cat` against full-disk and smart
#     (session and scan time over cat's time), and the bytes the medium served
#     over its size; the same for noise.img, a card without video, where the
#     scan is all the session reads;
#   - cold device: random.img on a read-only loop device with direct I/O, its
#     cache flushed before every run; cat against the scan and the session,
#     and the bytes read from the device over its size;
#   - sparse image: sparse.img, mostly holes with copies of card.img; the time
#     to read its data ranges alone against the scan.
#
# Environment:
#   FRAMBIT_BENCH_DIR          work folder (default /tmp/frambit-bench; WORK_DIR wins)
#   FRAMBIT_BUILD_DIR          build directory, relative to the repo root (default build)
#   FRAMBIT_CLI                the frambit-cli to measure (default: the build's)
#   FRAMBIT_BENCH_CARD_SIZE    size of card.img (default 384M)
#   FRAMBIT_BENCH_RATE         the card's rate in MB/s (default 48)
#   FRAMBIT_BENCH_SPARSE_SIZE  size of sparse.img (default 100G)
#   FRAMBIT_BENCH_RUNS         timed runs of the cold and sparse measurements, the best counts (default 3)
# Timings are reported, never judged: the exit status only reflects errors.
set -euo pipefail
export LC_ALL=C

REPO=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
die() { printf 'medium.sh: error: %s\n' "$*" >&2; exit 1; }
note() { printf 'medium.sh: %s\n' "$*" >&2; }

WORK=${1:-${FRAMBIT_BENCH_DIR:-/tmp/frambit-bench}}
case ${FRAMBIT_BUILD_DIR:-build} in
    /*) BUILD=${FRAMBIT_BUILD_DIR} ;;
    *) BUILD="$REPO/${FRAMBIT_BUILD_DIR:-build}" ;;
esac
CLI=${FRAMBIT_CLI:-$BUILD/frambit-cli}
MEDIUM="$BUILD/frambit-fuse-medium"
GEN="$BUILD/frambit-bench-gen"
RATE=${FRAMBIT_BENCH_RATE:-48}
RUNS=${FRAMBIT_BENCH_RUNS:-3}
for tool in "$CLI" "$MEDIUM" "$GEN"; do
    [[ -x $tool ]] || die "$tool is missing; build first: cmake -S $REPO -B $BUILD -DCMAKE_BUILD_TYPE=Release && cmake --build $BUILD"
done
(($(id -u) == 0)) || die "needs root for the FUSE mount and the loop device"

"$REPO/bench/make-images.sh" "$WORK"
WORK=$(cd -- "$WORK" && pwd -P)
SAMPLE="$WORK/sample.avi"
mkdir -p -- "$WORK/logs"

calc() { awk "BEGIN { $1 }" </dev/null; }
ratio() { calc "if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"n/a\""; }
file_size() { stat -c %s -- "$1"; }
min_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 < b + 0 ? a : b) }' </dev/null; }
# Seconds a command takes, its output in logs/LOG.
timed() {  # LOG COMMAND...
    local log="$WORK/logs/$1" start
    shift
    start=$EPOCHREALTIME
    "$@" >"$log.out" 2>"$log.err" || { tail -n 20 -- "$log.err" >&2; die "failed: $* (logs: $log.*)"; }
    calc "printf \"%.3f\", $EPOCHREALTIME - $start"
}
scan_seconds() { grep -m 1 -F '扫描:' "$WORK/logs/$1.out" | grep -oE '[0-9]+\.[0-9]+ 秒' | grep -oE '^[0-9.]+'; }
session() {  # LOG COMMAND TARGET OUTPUT
    rm -rf -- "$WORK/$4"
    timed "$1" "$CLI" "$2" --target "$3" --sample "$SAMPLE" --output "$WORK/$4"
}

# --- the images ----------------------------------------------------------------
CARD="$WORK/card.img"
CARD_SIZE=${FRAMBIT_BENCH_CARD_SIZE:-384M}
if [[ ! -s $CARD ]]; then
    avis=()
    for avi in "$WORK"/avi/*.avi; do
        case $(basename -- "$avi") in
            raw-*) avis+=(--avi-as-db "$avi") ;;
            *) avis+=(--avi "$avi") ;;
        esac
    done
    note "generating $CARD ($CARD_SIZE, three quarters video)"
    "$GEN" random "$CARD" "$CARD_SIZE" --every 32M --share 0.75 --seed 7 --manifest "$CARD.manifest" "${avis[@]}"
fi
# The same card without video: no run is written, so what the medium serves
# is what the scan alone reads.
NOISE="$WORK/noise.img"
[[ -s $NOISE ]] || "$GEN" random "$NOISE" "$CARD_SIZE" --seed 8
SPARSE="$WORK/sparse.img"
SPARSE_SIZE=${FRAMBIT_BENCH_SPARSE_SIZE:-100G}
if [[ ! -s $SPARSE ]]; then
    note "generating $SPARSE ($SPARSE_SIZE, holes and four copies of card.img)"
    truncate -s "$SPARSE_SIZE" -- "$SPARSE.partial"
    sparse_mib=$(($(file_size "$SPARSE.partial") >> 20))
    card_mib=$((($(file_size "$CARD") + (1 << 20) - 1) >> 20))
    for quarter in 0 1 2 3; do
        dd if="$CARD" of="$SPARSE.partial" bs=1M seek=$(((sparse_mib - card_mib) * quarter / 3)) conv=notrunc,sparse \
            status=none
    done
    mv -f -- "$SPARSE.partial" "$SPARSE"
fi

# --- slow card -------------------------------------------------------------------
MNT="$WORK/medium"
LOOP=
cleanup() {
    mountpoint -q -- "$MNT" 2>/dev/null && fusermount3 -u -- "$MNT"
    [[ -n $LOOP ]] && losetup --detach "$LOOP"
    return 0
}
trap cleanup EXIT
mkdir -p -- "$MNT"
"$MEDIUM" "$CARD" "$MNT" --rate "$RATE" >"$WORK/logs/medium.log" 2>&1 &
for _ in $(seq 100); do [[ -e $MNT/card.img ]] && break; sleep 0.05; done
[[ -e $MNT/card.img ]] || die "frambit-fuse-medium did not mount (see $WORK/logs/medium.log)"
served() { awk '/^served_bytes/ { print $2 }' "$MNT/.stats"; }

CARD_BYTES=$(file_size "$CARD")
note "slow card: cat at $RATE MB/s"
CAT_S=$(timed card-cat cat -- "$MNT/card.img")
declare -A SESSION_S SCAN_S READ_RATIO
for command in full-disk smart; do
    note "slow card: frambit-cli $command"
    before=$(served)
    SESSION_S[$command]=$(session "card-$command" "$command" "$MNT/card.img" "out-card-$command")
    SCAN_S[$command]=$(scan_seconds "card-$command")
    READ_RATIO[$command]=$(ratio "$(($(served) - before))" "$CARD_BYTES")
done
fusermount3 -u -- "$MNT"
"$MEDIUM" "$NOISE" "$MNT" --rate "$RATE" >"$WORK/logs/medium.log" 2>&1 &
for _ in $(seq 100); do [[ -e $MNT/noise.img ]] && break; sleep 0.05; done
[[ -e $MNT/noise.img ]] || die "frambit-fuse-medium did not mount (see $WORK/logs/medium.log)"
note "slow card without video: frambit-cli full-disk"
NOISE_CAT_S=$(timed noise-cat cat -- "$MNT/noise.img")
before=$(served)
NOISE_SESSION_S=$(session noise-full-disk full-disk "$MNT/noise.img" out-noise)
NOISE_READ=$(ratio "$(($(served) - before))" "$(file_size "$NOISE")")
fusermount3 -u -- "$MNT"

# --- cold device -----------------------------------------------------------------
IMAGE="$WORK/random.img"
LOOP=$(losetup --find --show --read-only --direct-io=on -- "$IMAGE")
DEV_NAME=$(basename -- "$LOOP")
flush() { blockdev --flushbufs "$LOOP"; }
sectors_read() { awk '{ print $3 }' "/sys/block/$DEV_NAME/stat"; }
COLD_CAT=1e30 COLD_SCAN=1e30 COLD_SESSION=1e30
for ((r = 1; r <= RUNS; r++)); do
    note "cold device: run $r of $RUNS"
    flush
    COLD_CAT=$(min_of "$COLD_CAT" "$(timed cold-cat cat -- "$LOOP")")
    flush
    before=$(sectors_read)
    COLD_SESSION=$(min_of "$COLD_SESSION" "$(session cold-full-disk full-disk "$LOOP" out-cold)")
    COLD_READ=$(ratio "$((($(sectors_read) - before) * 512))" "$(file_size "$IMAGE")")
    COLD_SCAN=$(min_of "$COLD_SCAN" "$(scan_seconds cold-full-disk)")
done
losetup --detach "$LOOP"
LOOP=

# --- sparse image ------------------------------------------------------------------
DATA_S=1e30 SPARSE_SCAN=1e30
for ((r = 1; r <= RUNS; r++)); do
    note "sparse image: run $r of $RUNS"
    "$GEN" read-data "$SPARSE" >"$WORK/logs/sparse-data.out"
    DATA_S=$(min_of "$DATA_S" "$(grep -oE 'in [0-9.]+ s' "$WORK/logs/sparse-data.out" | grep -oE '[0-9.]+')")
    session sparse-full-disk full-disk "$SPARSE" out-sparse >/dev/null
    SPARSE_SCAN=$(min_of "$SPARSE_SCAN" "$(scan_seconds sparse-full-disk)")
done
DATA_BYTES=$(grep -oE '^[0-9]+' "$WORK/logs/sparse-data.out")

# --- report ------------------------------------------------------------------------
{
    printf '\nFrambit on media: %s\n' "$CLI"
    printf '\nslow card: %s bytes, 3/4 video, %s MB/s without the page cache; cat %.2f s (the medium alone: %.2f s)\n' \
        "$CARD_BYTES" "$RATE" "$CAT_S" "$(calc "print $CARD_BYTES / ($RATE * 1e6)")"
    printf '%-10s %10s %10s %13s %10s %13s\n' command "session s" "scan s" "session/cat" "scan/cat" "read/size"
    for command in full-disk smart; do
        printf '%-10s %10s %10s %13s %10s %13s\n' "$command" "${SESSION_S[$command]}" "${SCAN_S[$command]}" \
            "$(ratio "${SESSION_S[$command]}" "$CAT_S")" "$(ratio "${SCAN_S[$command]}" "$CAT_S")" "${READ_RATIO[$command]}"
    done
    printf '%-10s %10s %10s %13s %10s %13s\n' "no video" "$NOISE_SESSION_S" "$(scan_seconds noise-full-disk)" \
        "$(ratio "$NOISE_SESSION_S" "$NOISE_CAT_S")" "$(ratio "$(scan_seconds noise-full-disk)" "$NOISE_CAT_S")" "$NOISE_READ"
    printf '(targets: session/cat <= 1.05, never above 1.15; read/size <= 1.01. "no video": the same card\n'
    printf ' without video, full-disk: nothing is written, so its read/size is the scan'"'"'s alone)\n'
    printf '\ncold device: %s on a loop device, direct I/O, flushed; best of %s\n' "$(basename -- "$IMAGE")" "$RUNS"
    printf '%10s %10s %10s %10s %13s %10s\n' "cat s" "scan s" "session s" "cat/scan" "cat/session" "read/size"
    printf '%10s %10s %10s %10s %13s %10s\n' "$COLD_CAT" "$COLD_SCAN" "$COLD_SESSION" "$(ratio "$COLD_CAT" "$COLD_SCAN")" \
        "$(ratio "$COLD_CAT" "$COLD_SESSION")" "$COLD_READ"
    printf '\nsparse image: %s bytes holding %s bytes of data; best of %s\n' "$(file_size "$SPARSE")" "$DATA_BYTES" "$RUNS"
    printf '%12s %10s %16s\n' "read data s" "scan s" "scan/read data"
    printf '%12s %10s %16s\n' "$DATA_S" "$SPARSE_SCAN" "$(ratio "$SPARSE_SCAN" "$DATA_S")"
} | tee "$WORK/result-media.txt"
