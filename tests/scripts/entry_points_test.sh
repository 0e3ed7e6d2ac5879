#!/usr/bin/env bash
# scripts/run builds the player and what it needs, never the test programs; scripts/test and the
# CI entry point build every target. Each script runs in a copy of the tree's scripts, with cmake,
# ctest and dpkg-query replaced by stand-ins that record their arguments.
# Usage: entry_points_test.sh SOURCE_ROOT
set -euo pipefail
source_root=${1:?the source root}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

root="$scratch/root"
stubs="$scratch/stubs"
calls="$scratch/calls"
mkdir -p "$root/scripts" "$root/.ci" "$stubs"
cp "$source_root/scripts/run" "$source_root/scripts/setup" "$source_root/scripts/test" \
   "$source_root/scripts/packages.txt" "$root/scripts/"
cp "$source_root/.ci/run" "$root/.ci/"

# cmake: a configure leaves the files that mark a configured folder; every call is recorded.
cat > "$stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >> "$CALLS"
if [ "${1:-}" = "-S" ]; then
  build=$4
  mkdir -p "$build/bin"
  touch "$build/build.ninja" "$build/CMakeCache.txt"
  printf '#!/bin/sh\necho "player $*"\n' > "$build/bin/orvental"
  chmod +x "$build/bin/orvental"
fi
STUB
printf '#!/bin/sh\necho "ctest $*" >> "$CALLS"\n' > "$stubs/ctest"
# Every package asked about is installed.
printf '#!/bin/sh\nshift 2\nfor p in "$@"; do printf "%%s\\tinstall ok installed\\n" "$p"; done\n' \
  > "$stubs/dpkg-query"
chmod +x "$stubs"/*
export PATH="$stubs:$PATH" CALLS="$calls"

failures=0
# build_call COMMAND...: runs the command as in a fresh clone (no build folder), then prints the
# build calls it made to cmake.
build_call() {
  rm -rf "$root/build" "$calls"
  "$@" > "$scratch/out" 2>&1 || { echo "FAIL: $* failed:" >&2; cat "$scratch/out" >&2; }
  grep "^cmake --build" "$calls" 2>/dev/null || true
}
expect() {
  local what=$1 got=$2 wanted=$3
  if [ "$got" = "$wanted" ]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: got '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}

jobs=$(nproc)
run_build=$(build_call "$root/scripts/run" --help)
expect "scripts/run builds only the player" "$run_build" "cmake --build $root/build -j $jobs --target orvental"
expect "scripts/run then starts the player" "$(tail -n 1 "$scratch/out")" "player --help"

test_build=$(build_call "$root/scripts/test")
expect "scripts/test builds everything" "$test_build" "cmake --build $root/build -j $jobs"
ci_build=$(build_call "$root/.ci/run")
expect "the CI entry point builds everything" "$ci_build" "cmake --build $root/build -j $jobs"

setup_build=$(build_call "$root/scripts/setup" --target a --target b)
expect "scripts/setup builds the named targets" "$setup_build" "cmake --build $root/build -j $jobs --target a --target b"

[ "$failures" -eq 0 ]
