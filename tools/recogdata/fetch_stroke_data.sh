#!/usr/bin/env bash
# Fetches the pinned stroke data package once with `npm pack`, checks its
# integrity hash and unpacks it into CACHE_DIR/hanzi-writer-data-VERSION.
# A second run with the package already unpacked fetches nothing.
# Usage: fetch_stroke_data.sh CACHE_DIR
set -euo pipefail

readonly name=hanzi-writer-data
readonly version=2.0.1
readonly integrity='sha512-nbQwM+MaryGoq7pBMIZLCd3lFq03nXuJuwku1+6UbjL58uU+9OULVcMkoNvNuJSoIV7f1bbPRfD4D/LQa5S7qg=='

cache=${1:?usage: fetch_stroke_data.sh CACHE_DIR}
target="$cache/$name-$version"
tarball="$cache/$name-$version.tgz"
[ -f "$target/.complete" ] && exit 0

mkdir -p "$cache"
digest() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

if [ ! -f "$tarball" ] || [ "$(digest "$tarball")" != "$integrity" ]; then
  scratch=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && npm pack --silent "$name@$version" >/dev/null)
  got=$(digest "$scratch/$name-$version.tgz")
  if [ "$got" != "$integrity" ]; then
    echo "$name $version: integrity $got, expected $integrity" >&2
    exit 1
  fi
  mv "$scratch/$name-$version.tgz" "$tarball"
fi

rm -rf "$target"
mkdir -p "$target"
tar -xzf "$tarball" -C "$target" --strip-components=1
touch "$target/.complete"
