# Shared by run.sh and test.sh: package installation and the CMake build.
# Sourced from the repository root.

QZ_ROOT=$(pwd)
QZ_JOBS=$(nproc 2>/dev/null || echo 2)
# Paths below the checkout reach ccache relative to it, so a second checkout
# (a worktree, CI's fresh clone) reuses what the first compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$QZ_ROOT}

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

# qz_build DIR [cmake args...]: configures and builds every target into DIR,
# showing ninja's progress. QZ_TARGET names one target to build instead.
qz_build() {
  local dir=$1
  shift
  echo "Configuring $dir/"
  cmake -S "$QZ_ROOT" -B "$QZ_ROOT/$dir" -G Ninja "$@" >/dev/null || return
  echo "Building ${QZ_TARGET:-everything} in $dir/ with $QZ_JOBS jobs"
  cmake --build "$QZ_ROOT/$dir" -j "$QZ_JOBS" ${QZ_TARGET:+--target "$QZ_TARGET"}
}

# CPU seconds (user and system) of this shell's finished children, which
# include everything they waited for in turn.
qz_children_cpu() {
  local stat
  read -r -a stat < /proc/$$/stat
  echo $(( (stat[15] + stat[16]) * 1000 / $(getconf CLK_TCK) ))
}

# qz_timed NAME COMMAND...: runs COMMAND and, when QZ_TIMES names a file,
# appends a line "NAME<tab>WALL_MS<tab>CPU_MS" to it. Returns COMMAND's status.
qz_timed() {
  local name=$1 status=0 start cpu
  shift
  start=${EPOCHREALTIME/./}
  cpu=$(qz_children_cpu)
  "$@" || status=$?
  if [ -n "${QZ_TIMES:-}" ]; then
    printf '%s\t%s\t%s\n' "$name" $(( (${EPOCHREALTIME/./} - start) / 1000 )) $(( $(qz_children_cpu) - cpu )) >> "$QZ_TIMES"
  fi
  return $status
}

# qz_print_times FILE: the phases recorded by qz_timed, with their total.
qz_print_times() {
  awk -F '\t' '{ name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; tw += $2; tc += $3 }
       END {
         printf "%-22s %10s %10s\n", "phase", "wall min", "CPU min"
         for (i = 1; i <= NR; ++i) printf "%-22s %10.1f %10.1f\n", name[i], wall[i] / 60000, cpu[i] / 60000
         printf "%-22s %10.1f %10.1f\n", "total", tw / 60000, tc / 60000
       }' "$1"
}
