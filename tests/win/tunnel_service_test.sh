#!/usr/bin/env bash
# The tunnel service under Wine's service manager, in a Wine prefix of its own:
#   1. a folder laid out as installed: veskvpn_service.exe, the test program as veskvpn_app.exe (the only
#      program the service answers), bin\sing-box.exe (the fake core) and bin\wintun.dll;
#   2. `veskvpn_service.exe --install` registers and starts the service: the service manager says RUNNING;
#   3. the test program, from that folder, speaks to the service over its pipe (tunnel_service_test_win32.cpp);
#   4. the same program from another folder gets no answer;
#   5. `--uninstall` stops and deletes the service.
# Prints the service's idle memory (working set) while it waits for the window.
# Usage: tunnel_service_test.sh SERVICE_EXE TEST_EXE FAKE_CORE_EXE
set -euo pipefail
service_exe=$(realpath "${1:?usage: tunnel_service_test.sh SERVICE_EXE TEST_EXE FAKE_CORE_EXE}")
test_exe=$(realpath "${2:?}")
fake_core=$(realpath "${3:?}")

# shellcheck source=private_wine_prefix.sh
. "$(dirname "$0")/private_wine_prefix.sh"

failures=0
expect() {  # expect DESCRIPTION COMMAND...: one check, counted
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what" >&2; failures=$((failures + 1)); fi
}
service_state() { "$wine" sc query VeskVPNTunnel 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p'; }

installed="$WINEPREFIX/drive_c/Program Files/VeskVPN"
elsewhere="$WINEPREFIX/drive_c/users/Public/Downloads"
mkdir -p "$installed/bin" "$elsewhere"
cp "$service_exe" "$installed/veskvpn_service.exe"
cp "$test_exe" "$installed/veskvpn_app.exe"
cp "$fake_core" "$installed/bin/sing-box.exe"
: >"$installed/bin/wintun.dll"
cp "$test_exe" "$elsewhere/veskvpn_app.exe"

echo "== install"
status=0
"$wine" 'C:\Program Files\VeskVPN\veskvpn_service.exe' --install || status=$?
expect "--install succeeds" test "$status" -eq 0
expect "the service manager says it runs ($(service_state))" test "$(service_state)" = RUNNING
expect "the service made its folder" test -d "$WINEPREFIX/drive_c/ProgramData/VeskVPN"
# Wine runs each Windows process as a Linux process; the running service is the one without arguments.
for pid in $(pgrep -f 'veskvpn_service\.exe$' || true); do
  echo "  the idle service (pid $pid): $(awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status") resident"
done

echo "== the window's calls over the pipe"
expect "the test program passes" "$wine" 'C:\Program Files\VeskVPN\veskvpn_app.exe' --gtest_filter='TunnelServiceTest.*'

echo "== a client from another folder"
expect "it gets no answer" "$wine" 'C:\users\Public\Downloads\veskvpn_app.exe' --gtest_filter='TunnelServiceFromAnotherFolder.*'

echo "== uninstall"
status=0
"$wine" 'C:\Program Files\VeskVPN\veskvpn_service.exe' --uninstall || status=$?
expect "--uninstall succeeds" test "$status" -eq 0
expect "the service is gone" test -z "$(service_state)"

if [ $failures -ne 0 ]; then
  echo "tunnel_service_test: $failures check(s) FAILED" >&2
  exit 1
fi
echo "tunnel_service_test: all passed"
