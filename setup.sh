#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: packages already present are left alone; the package index is refreshed
# only when something has to be installed.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # decoder modules (Mp3Source, DShowSource) and the encoders their tests make fixtures with
  libmpg123-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev lame flac vorbis-tools ffmpeg
  # transition templates file reader
  libtinyxml-dev
  # the music library's database
  libsqlite3-dev
  # sound-server outputs and the servers their tests play to
  libpulse-dev libasound2-dev libjack-jackd2-dev pulseaudio pulseaudio-utils jackd2 alsa-utils
  libasound2-plugins
)

# Tools the analysis is compared with during development (the analyze bench program), only
# installed on request: CV_BENCH_TOOLS=1 ./setup.sh
bench_packages=(aubio-tools bpm-tools sox)
if [ "${CV_BENCH_TOOLS:-0}" = "1" ]; then
  packages+=("${bench_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
