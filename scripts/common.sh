# Shared by ./run and ./test: installs what the build needs and builds.
# Sourced, not run.

FRAMBIT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FRAMBIT_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libcli11-dev libfmt-dev ffmpeg qt6-base-dev fonts-wqy-microhei)
# The free-space tests make real file systems and partition tables in image files.
FRAMBIT_PACKAGES+=(dosfstools exfatprogs ntfs-3g e2fsprogs mtools fdisk)
# The recovery sources read labels and file-system types with libblkid.
FRAMBIT_PACKAGES+=(libblkid-dev)
# The benchmark's slow medium and the bad-sector tests serve images through FUSE.
FRAMBIT_PACKAGES+=(libfuse3-dev fuse3)
# The bad-sector tests make a disk with a bad sector through device-mapper where the kernel has it.
FRAMBIT_PACKAGES+=(dmsetup)
# The recovery report examines the recovered files and draws their thumbnails with FFmpeg's libraries.
FRAMBIT_PACKAGES+=(libavformat-dev libavcodec-dev libswscale-dev libavutil-dev)
# The report test opens report.html in a real browser (headless) and checks that its pictures load.
FRAMBIT_PACKAGES+=(chromium)
# The window loads Qt's own Chinese texts (file list headers, dialog buttons).
FRAMBIT_PACKAGES+=(qt6-translations-l10n)
# The build draws the icon's PNG sizes from its SVG.
FRAMBIT_PACKAGES+=(librsvg2-bin)
# ./run package: CPack finds the libraries' packages with dpkg-shlibdeps and file.
FRAMBIT_PACKAGES+=(dpkg-dev file)
# .ci/check-package checks the package with lintian.
FRAMBIT_PACKAGES+=(lintian)
# The fuzz targets are built with clang and its libFuzzer (scripts/fuzz.sh).
FRAMBIT_PACKAGES+=(clang-14 libclang-rt-14-dev)

say() { printf '%s\n' "$*" >&2; }

# Installs the Debian packages from FRAMBIT_PACKAGES that are missing.
ensure_packages() {
  local missing=()
  for package in "${FRAMBIT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  say "Installing missing packages: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# build_tree DIR [cmake options...]: configures DIR once, then builds what changed.
build_tree() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$FRAMBIT_ROOT" -B "$dir" -G Ninja "$@" >&2
  fi
  cmake --build "$dir" -j "$(nproc)" >&2
}
