# shellcheck shell=bash
# Shared by run-bench and run-callgrind (sourced, not run): tool checks, the
# Release build of obl-convert and gen-drawing, and the work directory.

bench_fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Fails with the package to install when a tool is missing.
bench_need() {
  local tool=$1 package=$2
  command -v "$tool" > /dev/null 2>&1 ||
    bench_fail "'$tool' not found: install the Debian package '$package' (tools/install-deps)"
}

# Builds obl-convert and gen-drawing (Release, with symbols for callgrind) in
# $BENCH_BUILD; only what changed is rebuilt.
bench_build() {
  bench_need cmake cmake
  bench_need c++ g++
  if [ ! -f "$BENCH_BUILD/CMakeCache.txt" ]; then
    echo "configuring a Release build in $BENCH_BUILD"
    cmake -S "$BENCH_ROOT" -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release \
      "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" -DBUILD_TESTING=OFF > /dev/null ||
      bench_fail "cmake could not configure $BENCH_BUILD"
  fi
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BENCH_BUILD/CMakeCache.txt" ||
    bench_fail "$BENCH_BUILD is not a Release build; remove it or pass --build-dir"
  grep -q '^benchmark_DIR:PATH=.*-NOTFOUND' "$BENCH_BUILD/CMakeCache.txt" &&
    bench_fail "Google Benchmark was not found, so bench/ is not built: install libbenchmark-dev (tools/install-deps) and remove $BENCH_BUILD"
  cmake --build "$BENCH_BUILD" -j "$(nproc)" --target obl-convert gen-drawing > "$BENCH_BUILD/bench-build.log" 2>&1 ||
    { tail -n 30 "$BENCH_BUILD/bench-build.log" >&2; bench_fail "the build failed (log: $BENCH_BUILD/bench-build.log)"; }
  OBL_CONVERT=$BENCH_BUILD/obl-convert
  GEN_DRAWING=$BENCH_BUILD/bench/gen-drawing
  [ -x "$OBL_CONVERT" ] || bench_fail "$OBL_CONVERT was not built"
  [ -x "$GEN_DRAWING" ] || bench_fail "$GEN_DRAWING was not built"
}

# Sets BENCH_DIR: the directory given, kept, or a new temporary one that is
# removed when the script ends.
bench_work_dir() {
  local given=$1
  if [ -n "$given" ]; then
    mkdir -p "$given" || bench_fail "cannot create $given"
    BENCH_DIR=$(cd "$given" && pwd)
  else
    BENCH_DIR=$(mktemp -d "${TMPDIR:-/tmp}/obl-bench.XXXXXX") || bench_fail "cannot create a temporary directory"
    trap 'rm -rf "$BENCH_DIR"' EXIT
    trap 'exit 130' INT TERM
  fi
}

# Fails unless the file system of BENCH_DIR has `bytes` free.
bench_need_space() {
  local bytes=$1 free_kib
  free_kib=$(df -Pk "$BENCH_DIR" | awk 'NR == 2 { print $4 }')
  [ "$((free_kib * 1024))" -ge "$bytes" ] ||
    bench_fail "$BENCH_DIR has $((free_kib / 1024)) MiB free, the run needs $((bytes / 1048576)) MiB"
}

bench_file_size() { stat -c %s "$1"; }

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$BENCH_ROOT/build-release}
