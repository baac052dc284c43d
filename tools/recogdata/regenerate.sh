#!/usr/bin/env bash
# Regenerates the recognition data image from its public inputs and checks
# that it is byte for byte the one the repository carries (or, with
# --install, replaces it). Not part of CI: it takes several CPU-minutes on
# four threads.
# Usage: tools/recogdata/regenerate.sh [--install] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

install=0
if [ "${1:-}" = "--install" ]; then
  install=1
  shift
fi
build=${1:-build}
cache=${QZ_DATA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qz-recogdata}
carried=packaging/recognition/QZ_REC_CN.bin

tools/recogdata/fetch_stroke_data.sh "$cache"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j4 --target recogdata
out=$(mktemp)
trap 'rm -f "$out"' EXIT
OMP_NUM_THREADS=4 "$build/bin/recogdata" build \
  --strokes "$cache/hanzi-writer-data-2.0.1" \
  --hershey /usr/share/hershey-fonts \
  --words /usr/lib/python3/dist-packages/jieba/dict.txt \
  --out "$out"
if [ "$install" = 1 ]; then
  cp "$out" "$carried"
  echo "installed $carried"
elif cmp -s "$out" "$carried"; then
  echo "regenerated image matches $carried"
else
  echo "regenerated image differs from $carried" >&2
  exit 1
fi
