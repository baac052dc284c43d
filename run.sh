#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the signing program.
# Without a display the program runs under Xvfb, so its HTTP interface serves
# on a headless machine too.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

qz_ensure_packages
qz_build build

program=build/bin/QZTabletSign
if [ ! -x "$program" ]; then
  echo "Everything is built; the signing program QZTabletSign is not part of the build yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
