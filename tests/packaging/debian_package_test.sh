#!/usr/bin/env bash
# The Debian package of a build holds the program, its library and the desktop entry, and the installed
# program starts and paints its first frame from the package's layout.
# Usage: debian_package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb="$(ls "$work"/out/*.deb)"
listing="$(dpkg-deb -c "$deb")"
for entry in ./usr/lib/veskvpn/veskvpn_app ./usr/lib/veskvpn/data/app.so ./usr/lib/veskvpn/data/veskvpn_keychain.so \
  "./usr/bin/veskvpn -> ../lib/veskvpn/veskvpn_app" ./usr/share/applications/veskvpn.desktop \
  ./usr/share/icons/hicolor/256x256/apps/veskvpn.png; do
  grep -qF -- "$entry" <<<"$listing" || { echo "missing from the package: $entry" >&2; echo "$listing" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || { echo "no Qt dependency recorded" >&2; exit 1; }
# QtKeychain comes with the credential store's module only; the package still depends on it.
dpkg-deb -f "$deb" Depends | grep -q libqt6keychain || { echo "no QtKeychain dependency recorded" >&2; exit 1; }

# Unpacked, the link in bin/ starts the program, which finds data/app.so beside its real path. The
# backend address is a closed loopback port and the settings live in the scratch folder.
dpkg-deb -x "$deb" "$work/root"
for binary in veskvpn_app data/app.so; do
  if readelf -d "$work/root/usr/lib/veskvpn/$binary" | grep -E 'NEEDED.*(qt6keychain|libsecret)' >&2; then
    echo "$binary links the credential store's libraries itself" >&2
    exit 1
  fi
done
# A runtime folder of its own: the single-copy lock of another run must not turn this start away.
mkdir -m 700 "$work/runtime"
output="$(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=offscreen VESK_EXIT_AFTER_FIRST_FRAME=1 DBUS_SESSION_BUS_ADDRESS=disabled: \
  timeout 60 "$work/root/usr/bin/veskvpn" --api-url=http://127.0.0.1:9 2>&1)" || {
  echo "the installed program failed:" >&2
  echo "$output" >&2
  exit 1
}
grep -q "veskvpn_app: first frame after" <<<"$output" || { echo "no first frame:" >&2; echo "$output" >&2; exit 1; }
# The build this package comes from takes --api-url= (a release would talk to the production origin).
grep -qF "app.start: backend http://127.0.0.1:9" <<<"$output" || {
  echo "the program did not take --api-url=:" >&2
  echo "$output" >&2
  exit 1
}
echo "package ok: $(basename "$deb")"
