#!/usr/bin/env bash
# Makes the seed corpora in fuzz/corpus/ from real files: AVIs written by
# ffmpeg and file systems and partition tables written by their own tools.
# The seeds are kept in the repository; run this only to make them anew.
#
#   fuzz/make-seeds.sh [BUILD_DIR]     (default build-test; it builds frambit-fuzz-seeds there)
set -euo pipefail
export LC_ALL=C MTOOLS_SKIP_CHECK=1

FUZZ=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$FUZZ")
BUILD=${1:-$ROOT/build-test}
cmake --build "$BUILD" -t frambit-fuzz-seeds >&2
SEEDS="$BUILD/frambit-fuzz-seeds"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CORPUS="$FUZZ/corpus"

seed_dir() { rm -rf "${CORPUS:?}/$1" && mkdir -p "$CORPUS/$1"; }

# --- samples: what smart parses is the bytes through the first "movi" ---------
# The report examines whole files: the short ones go to media_probe whole.
seed_dir avi_header
seed_dir movi_finder
seed_dir media_probe
avi() {  # NAME FFMPEG-ARGS...
  local name=$1
  shift
  ffmpeg -nostdin -v error -y "$@" "$WORK/$name.avi"
  if [ "$(stat -c %s "$WORK/$name.avi")" -le 32768 ]; then cp "$WORK/$name.avi" "$CORPUS/media_probe/$name"; fi
  local movi
  movi=$(grep -obUaP 'movi' "$WORK/$name.avi" | head -n 1 | cut -d: -f1)
  head -c $((movi + 4)) "$WORK/$name.avi" >"$CORPUS/avi_header/$name"
  "$SEEDS" file "$WORK/$name.avi" "$CORPUS/movi_finder/$name"
}
video="-f lavfi -i testsrc=size=32x24:rate=5"
sound="-f lavfi -i sine=sample_rate=8000"
# shellcheck disable=SC2086
{
  avi mjpeg-pcm $video $sound -t 1 -c:v mjpeg -c:a pcm_u8
  avi mpeg4-adpcm $video $sound -t 1 -c:v mpeg4 -c:a adpcm_ima_wav
  avi h264-mp2 $video $sound -t 1 -c:v libx264 -c:a mp2
  avi raw $video -t 0.4 -c:v rawvideo -pix_fmt bgr24
  avi two-videos $video $video $sound -t 0.4 -map 0 -map 1 -map 2 -c:v mjpeg -c:a pcm_u8
}

# --- allocation maps: the sectors that reading the map touches ---------------
map_seed() {  # TARGET NAME COMMANDS (with $IMG)
  local img="$WORK/$2.img"
  rm -f "$img"
  IMG=$img bash -c "$3" >/dev/null 2>&1
  mkdir -p "$CORPUS/$1"
  "$SEEDS" image "$img" "$CORPUS/$1/$2"
}
files="head -c 70000 /dev/urandom > $WORK/a && head -c 30000 /dev/urandom > $WORK/b"
for target in fat_map exfat_map ntfs_map ext_map partition_table; do seed_dir $target; done
map_seed fat_map fat12 "mkfs.vfat -C -F 12 \$IMG 2048 && $files && mcopy -i \$IMG $WORK/a ::a && mcopy -i \$IMG $WORK/b ::b && mdel -i \$IMG ::a"
map_seed fat_map fat16 "mkfs.vfat -C -F 16 -s 2 \$IMG 8192 && $files && mcopy -i \$IMG $WORK/b ::b"
map_seed fat_map fat32 "mkfs.vfat -C -F 32 -s 1 \$IMG 40000"
map_seed exfat_map exfat "truncate -s 8M \$IMG && mkfs.exfat \$IMG"
map_seed exfat_map exfat-small-clusters "truncate -s 4M \$IMG && mkfs.exfat -c 512 \$IMG"
map_seed ntfs_map ntfs "truncate -s 8M \$IMG && mkntfs -q -F \$IMG && $files && ntfscp -f \$IMG $WORK/a a"
map_seed ext_map ext4 "truncate -s 8M \$IMG && mkfs.ext4 -q -F \$IMG"
map_seed ext_map ext4-groups "truncate -s 8M \$IMG && mkfs.ext4 -q -F -b 1024 -g 1024 -N 64 \$IMG"
map_seed ext_map ext4-meta-bg "truncate -s 8M \$IMG && mkfs.ext4 -q -F -b 1024 -g 256 -N 128 -O meta_bg,^resize_inode \$IMG"
map_seed ext_map ext2 "truncate -s 8M \$IMG && mkfs.ext2 -q -F \$IMG"
table="start=2048, size=8192, type=6\nstart=10240, size=20480, type=5\nstart=12288, size=16384, type=83\n"
fill="mkfs.vfat -F 16 -s 1 --offset=2048 \$IMG 4096 && mkfs.ext4 -q -F -E offset=6291456 \$IMG 8M"
map_seed partition_table mbr "truncate -s 20M \$IMG && printf 'label: dos\n$table' | sfdisk -q \$IMG && $fill"
map_seed partition_table gpt "truncate -s 20M \$IMG && printf 'label: gpt\nstart=2048, size=8192\nstart=12288, size=16384\n' | sfdisk -q \$IMG && $fill"

# --- the chain follower: hit lists --------------------------------------------
seed_dir chunk_chain
"$SEEDS" chains "$CORPUS/chunk_chain"

du -sh "$CORPUS"/* >&2
