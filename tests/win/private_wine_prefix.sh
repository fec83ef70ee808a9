# Sourced by the Wine test scripts that need a prefix of their own: a fresh 64-bit prefix in a temporary
# folder ($work/prefix), booted, with hidden top-level windows needing no display; $wine is the loader. On
# exit that prefix's wineserver (only that one) is ended and the folder removed; a script with more to end
# sets cleanup_extra to a function that is run first.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=${WINELOADER:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
cleanup_extra=
cleanup_private_prefix() {
  [ -z "$cleanup_extra" ] || "$cleanup_extra"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup_private_prefix EXIT
"$wine" wineboot --init >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
