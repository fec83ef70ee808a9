#!/usr/bin/env bash
# The Windows road (tests/win/road_test_win32.cpp) on the tunnel service's road, in a Wine prefix of its
# own: the road's folder laid out as installed in Program Files\VeskVPN, with the road test program as
# veskvpn_app.exe and the service registered from there; the program, told not to use its in-process
# controller (VESKVPN_TUNNEL_ROAD=service), signs in, connects through the service's pipe (the fake
# sing-box, started by the service, ends at once) and signs out. Then the service is uninstalled.
# Needs what scripts/test-windows sets for the road: WINEPATH (Qt's DLLs), VESK_ROAD_BACKEND_URL and
# VESK_ROAD_SEED_FILE.
# Usage: pipe_road_test.sh ROAD_FOLDER SERVICE_EXE
set -euo pipefail
road=$(realpath "${1:?usage: pipe_road_test.sh ROAD_FOLDER SERVICE_EXE}")
service_exe=$(realpath "${2:?usage: pipe_road_test.sh ROAD_FOLDER SERVICE_EXE}")
: "${VESK_ROAD_BACKEND_URL:?run through scripts/test-windows}" "${WINEPATH:?run through scripts/test-windows}"

# shellcheck source=private_wine_prefix.sh
. "$(dirname "$0")/private_wine_prefix.sh"

installed="$WINEPREFIX/drive_c/Program Files/VeskVPN"
mkdir -p "$installed"
cp -r "$road/data" "$road/bin" "$installed/"
cp "$road/road_win_tests.exe" "$installed/veskvpn_app.exe"
cp "$service_exe" "$installed/veskvpn_service.exe"

status=0
"$wine" 'C:\Program Files\VeskVPN\veskvpn_service.exe' --install || status=$?
[ $status -eq 0 ] || { echo "pipe_road_test: the service did not install ($status)" >&2; exit 1; }
VESKVPN_TUNNEL_ROAD=service "$wine" 'C:\Program Files\VeskVPN\veskvpn_app.exe' --gtest_filter='WindowsRoadTest.*' || status=$?
"$wine" 'C:\Program Files\VeskVPN\veskvpn_service.exe' --uninstall >/dev/null || true
exit $status
