#!/usr/bin/env bash
# Installs what is missing, builds what the signing program needs into build/
# (the tree ./test.sh builds everything into, so nothing is built twice) and
# starts it. Once it serves, prints where and the commands that sign with the
# virtual pad. Without a display the program runs under Xvfb, so its HTTP
# interface serves on a headless machine too.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

qz_ensure_packages
QZ_TARGET=qz_run qz_build build

port=${QZ_HTTP_PORT:-29999}
pad=5B14:/tmp/qz-pad.sock

# What to do next, said when the program answers on its port; stops waiting
# when the program ends first.
announce_when_serving() {
  local program_pid=$1
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    kill -0 "$program_pid" 2>/dev/null || return 0
    sleep 0.5
  done
  local url="http://127.0.0.1:$port/QZPenSign"
  echo
  if [ -z "${QZ_VIRTUAL_TABLET:-}" ]; then
    echo "QZTabletSign serves on 127.0.0.1:$port and looks for USB tablets. Ctrl-C stops it."
    echo "No tablet at hand? Stop it and start it with the virtual pad:"
    echo "  QZ_VIRTUAL_TABLET=$pad ./run.sh"
  else
    echo "QZTabletSign serves on 127.0.0.1:$port with the virtual pad $QZ_VIRTUAL_TABLET. Ctrl-C stops it."
    echo "Sign from a second terminal in $QZ_ROOT:"
    printf '  %-64s # %s\n' \
      "build/bin/vtablet --signature --key ok $QZ_VIRTUAL_TABLET &" "the pad: a test signature, then OK" \
      "curl '$url/QZInitialize'" "opens a session" \
      "curl '$url/QZGetSign?nImageType=3'" "the PNG; msgID -10 until the pad pressed OK: repeat"
    echo "A web page does the same: docs/example/index.html, with docs/http-api.md."
  fi
  echo
}

announce_when_serving $$ &
program=build/bin/QZTabletSign
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
