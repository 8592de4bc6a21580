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
  # decoder modules (Mp3Source, DShowSource), the Windows Media component (AsfSource) and the
  # encoders their tests make fixtures with
  libmpg123-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev lame flac vorbis-tools ffmpeg
  # portable music players of the Windows Media export
  libmtp-dev
  # transition templates file reader
  libtinyxml-dev
  # the music library's database
  libsqlite3-dev
  # sound-server outputs and the servers their tests play to
  libpulse-dev libasound2-dev libjack-jackd2-dev pulseaudio pulseaudio-utils jackd2 alsa-utils
  libasound2-plugins
  # spectra of the key estimate
  libfftw3-dev
  # the CD-R burner component
  libburn-dev
  # the MP3 encoder module and the podcast upload module
  libmp3lame-dev libcurl4-openssl-dev
  # the secret store, and the private keyring its tests run against
  libsecret-1-dev gnome-keyring dbus-daemon
  # the FTP(S) server, its TLS and the test certificates of the upload tests
  python3-pyftpdlib python3-openssl openssl
  # the Qt 6 front end, the crash-report uploader and the uninstaller; the fonts the controls
  # draw text with
  qt6-base-dev fonts-dejavu-core fonts-liberation2
  # the controls' pointer-parking check on a real X server; the main program's end-to-end
  # test (screenshots with xwd, click tracks made by sox)
  xvfb xauth xdotool x11-apps sox
  # the printed lists checked in their PDF form (page count, text layout)
  poppler-utils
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

# Waits (at most ten minutes) while another program holds the package manager's locks, saying
# which program it waits for: run.sh and test.sh started together, or the system's own updates.
# apt-get waits for dpkg's lock by itself (DPkg::Lock::Timeout) but not for the package lists'.
apt_locks='^(/var/lib/dpkg/lock|/var/lib/dpkg/lock-frontend|/var/lib/apt/lists/lock|/var/cache/apt/archives/lock)$'
wait_for_package_manager() {
  local holders i
  for i in $(seq 600); do
    holders=$(lslocks -n -o COMMAND,PID,PATH 2>/dev/null | awk -v re="$apt_locks" '$3 ~ re {print $1 " (pid " $2 ")"}' | sort -u | paste -sd, -)
    [ -z "$holders" ] && return 0
    [ "$i" = 1 ] && echo "setup: waiting for the package manager, in use by $holders"
    sleep 1
  done
  echo "setup: the package manager is still in use by $holders after ten minutes; giving up" >&2
  return 1
}

# apt-get after the wait; another program can still take a lock between the wait and the call,
# so a call that fails while a lock is held waits again (a few rounds at most).
apt_get() {
  local round
  for round in 1 2 3 4 5; do
    wait_for_package_manager || return 1
    $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@" && return 0
    [ -z "$(lslocks -n -o PATH 2>/dev/null | grep -E "$apt_locks")" ] && return 1
  done
  return 1
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
