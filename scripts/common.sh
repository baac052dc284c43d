# Shared by run.sh and test.sh: package installation and the CMake build.
# Sourced from the repository root.

QZ_ROOT=$(pwd)
QZ_JOBS=$(nproc 2>/dev/null || echo 2)

qz_missing_packages() {
  local pkg missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$QZ_ROOT/packaging/debian-packages.txt"
  echo "${missing[@]}"
}

# Installs what is missing from packaging/debian-packages.txt (as root), or
# prints the apt line to run and fails.
qz_ensure_packages() {
  local missing
  missing=$(qz_missing_packages)
  [ -n "$missing" ] || return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
  else
    echo "Missing Debian packages. Run as root:"
    echo "  apt-get install -y $missing"
    return 1
  fi
}

# qz_build DIR [cmake args...]: configures and builds every target into DIR.
# QZ_TARGET names one target to build instead.
qz_build() {
  local dir=$1
  shift
  cmake -S "$QZ_ROOT" -B "$QZ_ROOT/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$QZ_ROOT/$dir" -j "$QZ_JOBS" ${QZ_TARGET:+--target "$QZ_TARGET"}
}
