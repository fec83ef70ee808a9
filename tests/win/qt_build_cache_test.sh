#!/usr/bin/env bash
# The Qt cache of scripts/build-windows, with stand-ins for apt-get, apt-cache and cmake on PATH (nothing
# is downloaded or compiled):
#   - a build that fails at configure, build or install exits non-zero, names the step and its log, and
#     leaves nothing under the cache's final name, even when the install had written part of its files;
#   - a whole build lands under the final name, and a second run takes it from the cache without
#     running cmake at all.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)

# make_stand_ins DIR FAILING_STEP: apt-cache, apt-get and cmake in DIR/bin; cmake fails at FAILING_STEP
# (configure, build, install or none) and records each call in DIR/cmake-calls.
make_stand_ins() {
  local dir=$1 failing=$2
  mkdir -p "$dir/bin"
  cat >"$dir/bin/apt-cache" <<EOF
#!/bin/sh
echo "Version: $deb_version"
EOF
  cat >"$dir/bin/apt-get" <<EOF
#!/bin/sh
# apt-get source qt6-base=VERSION: an unpacked source tree
mkdir -p "qt6-base-${deb_version%-*}" && touch "qt6-base-${deb_version%-*}/CMakeLists.txt"
EOF
  cat >"$dir/bin/cmake" <<EOF
#!/bin/sh
echo "\$*" >>"$dir/cmake-calls"
case "\$1" in
  -S) step=configure ;;
  --build) step=build ;;
  --install)
    step=install
    # Part of the files first, as an install that breaks off would leave them.
    prefix=\$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$dir/prefix")
    mkdir -p "\$DESTDIR\$prefix/bin"
    echo partial >"\$DESTDIR\$prefix/bin/Qt6Core.dll"
    [ "$failing" = install ] && { echo "install broke off" >&2; exit 1; }
    echo whole >"\$DESTDIR\$prefix/bin/Qt6Widgets.dll"
    exit 0 ;;
esac
if [ "\$step" = configure ]; then
  for a in "\$@"; do case "\$a" in -DCMAKE_INSTALL_PREFIX=*) echo "CMAKE_INSTALL_PREFIX:PATH=\${a#*=}" >"$dir/prefix" ;; esac; done
fi
[ "$failing" = "\$step" ] && { echo "\$step went wrong" >&2; exit 1; }
exit 0
EOF
  chmod +x "$dir/bin/"*
}

failures=0
expect() {  # expect DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what" >&2; failures=$((failures + 1)); fi
}
no_final_cache() { ! ls "$1/veskvpn" | grep -Eq '^qt-[0-9.]+-mingw-[0-9a-f]+$'; }

run_build() {  # run_build DIR: scripts/build-windows --qt-only with DIR's stand-ins, cache and logs
  local dir=$1
  PATH="$dir/bin:$PATH" XDG_CACHE_HOME="$dir/cache" VESK_BUILD_LOGS="$dir/logs" \
    "$root/scripts/build-windows" --qt-only >"$dir/out" 2>"$dir/err"
}

for failing in configure build install; do
  echo "== Qt build failing at $failing"
  dir="$work/$failing"
  make_stand_ins "$dir" "$failing"
  status=0
  run_build "$dir" || status=$?
  expect "exits non-zero" test "$status" -ne 0
  expect "names the step" grep -q "step 'qt-$failing' FAILED" "$dir/err"
  expect "names its log" grep -qF "$dir/logs/qt-$failing.log" "$dir/err"
  expect "the log holds the step's output" grep -q "went wrong\|broke off" "$dir/logs/qt-$failing.log"
  expect "nothing under the cache's final name" no_final_cache "$dir/cache"
done

echo "== whole Qt build, then from the cache"
dir="$work/whole"
make_stand_ins "$dir" none
status=0
run_build "$dir" || status=$?
expect "succeeds" test "$status" -eq 0
prefix=$(tail -n 1 "$dir/out")
expect "prints the prefix under the final name" test -f "$prefix/bin/Qt6Widgets.dll"
expect "no temporary folder left" test -z "$(find "$dir/cache/veskvpn" -maxdepth 1 -name '*.partial' -o -maxdepth 1 -name '*.build')"
calls=$(wc -l <"$dir/cmake-calls")
status=0
run_build "$dir" || status=$?
expect "a second run succeeds" test "$status" -eq 0
expect "and takes the cache without running cmake" test "$(wc -l <"$dir/cmake-calls")" -eq "$calls"
expect "the same prefix" test "$(tail -n 1 "$dir/out")" = "$prefix"

if [ $failures -ne 0 ]; then
  echo "qt_build_cache_test: $failures check(s) FAILED" >&2
  exit 1
fi
echo "qt_build_cache_test: all passed"
