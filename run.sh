#!/usr/bin/env bash
# Sets up the machine, builds the release configuration into build/bin (the program
# folder) and starts the main program there.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build

if [ -x build/bin/CvFrontEnd ]; then
  exec build/bin/CvFrontEnd "$@"
fi
echo "run: build/bin/CvFrontEnd is missing: the build did not make the main program." >&2; exit 1
