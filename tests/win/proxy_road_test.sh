#!/usr/bin/env bash
# The proxy-mode road under Wine with real bytes (tests/win/proxy_road_test_win32.cpp), in a network
# namespace with only loopback:
#   - two development backends natively on Linux: one with its VLESS server over plain ws
#     (--vless-server --vless-security none), one with the default REALITY links;
#   - the program folder's bin\xray.exe is the test stand-in core (scripts/build-windows-test-core);
#   - a Wine prefix and wineserver of this test's own, started inside the namespace (Wine creates a
#     program's sockets in its wineserver, so the shared prefix's server, outside, could not reach these
#     backends);
#   - the test program leaves requests in a folder, and this script answers them with curl from Linux.
# VESK_ROAD_CONNECTS=N connects N times and prints each connect's time and the median.
# Needs WINEPATH naming Qt's and the compiler's DLLs (scripts/test-windows sets it).
# Usage: proxy_road_test.sh PROGRAM_FOLDER STAND_IN_XRAY_EXE [BACKEND_PROGRAM]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program_dir=$(realpath -m "${1:?usage: proxy_road_test.sh PROGRAM_FOLDER STAND_IN_XRAY_EXE [BACKEND_PROGRAM]}")
core_exe=$(realpath -m "${2:?usage: proxy_road_test.sh PROGRAM_FOLDER STAND_IN_XRAY_EXE [BACKEND_PROGRAM]}")
backend=${3:-${VESK_ROAD_BACKEND_PROGRAM:-$root/build/test/vesk-dev-backend}}
test_exe=$program_dir/proxy_road_win_tests.exe
for need in "$test_exe" "$program_dir/data/app.dll" "$core_exe" "$backend"; do
  [ -e "$need" ] || { echo "proxy_road_test: no $need (scripts/test-windows builds everything)" >&2; exit 1; }
done
[ -n "${WINEPATH:-}" ] || { echo "proxy_road_test: WINEPATH must name Qt's DLLs (run through scripts/test-windows)" >&2; exit 1; }
if [ -z "${VESK_PRIVATE_NETWORK:-}" ]; then
  exec "$root/tests/support/in_private_network" "$0" "$@"
fi

t0=$SECONDS
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=${WINELOADER:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # This test's prefix only (WINEPREFIX above).
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The backends start while the prefix boots.
start_backend() {  # start_backend NAME OPTION...
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$backend" --seed --crypto-delay-ms 0 --port 0 --db "$work/$name/backend.sqlite" --port-file "$work/$name/port" \
    --seed-file "$work/$name/seed.json" "$@" >"$work/$name/out.log" 2>"$work/$name/err.log" &
  pids+=($!)
}
start_backend vless --vless-server --vless-security none
start_backend reality

"$wine" wineboot --init >/dev/null 2>&1
# Hidden top-level windows need no display.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
echo "-- own Wine prefix: $((SECONDS - t0)) s"

for name in vless reality; do
  for _ in $(seq 300); do [ -s "$work/$name/port" ] && [ -s "$work/$name/seed.json" ] && break; sleep 0.1; done
  [ -s "$work/$name/port" ] || { cat "$work/$name/err.log" >&2; echo "proxy_road_test: the $name backend did not start" >&2; exit 1; }
done
vless_url="http://127.0.0.1:$(cat "$work/vless/port")"
grep -q '(ws, no TLS)' "$work/vless/out.log" || { echo "proxy_road_test: the backend's VLESS server is not plain ws" >&2; exit 1; }

mkdir -p "$program_dir/bin"
cp "$core_exe" "$program_dir/bin/xray.exe"

# The test program's requests: ask-N.request holds "proxy PORT PATH" or "direct - PATH"; curl's output and
# exit code go to ask-N.answer.
exchange=$work/exchange
mkdir -p "$exchange"
answer_requests() {
  local n=1 kind port path request
  while :; do
    request=$exchange/ask-$n.request
    while [ ! -e "$request" ]; do sleep 0.05; done
    read -r kind port path <"$request"
    local status=0
    if [ "$kind" = proxy ]; then
      curl -sS -i --max-time 10 -x "http://127.0.0.1:$port" "$vless_url$path" >"$exchange/ask-$n.out" 2>&1 || status=$?
    else
      curl -sS -i --max-time 10 --noproxy '*' "$vless_url$path" >"$exchange/ask-$n.out" 2>&1 || status=$?
    fi
    echo "curl-exit=$status" >>"$exchange/ask-$n.out"
    mv "$exchange/ask-$n.out" "$exchange/ask-$n.answer"
    n=$((n + 1))
  done
}
answer_requests &
pids+=($!)

windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
export VESK_ROAD_HOST_DIR VESK_ROAD_BACKEND_URL VESK_ROAD_SEED_FILE VESK_ROAD_REALITY_BACKEND_URL VESK_ROAD_REALITY_SEED_FILE
VESK_ROAD_HOST_DIR=$(windows_path "$exchange")
VESK_ROAD_BACKEND_URL=$vless_url
VESK_ROAD_SEED_FILE=$(windows_path "$work/vless/seed.json")
VESK_ROAD_REALITY_BACKEND_URL="http://127.0.0.1:$(cat "$work/reality/port")"
VESK_ROAD_REALITY_SEED_FILE=$(windows_path "$work/reality/seed.json")
# One process each: the app keeps its settings (a private folder per process) between tests of one process.
status=0
for test in ConnectCarriesAPageOnlyTheVpnServerCanFetchAndDisconnectPutsEverythingBack \
  ARealityLinkIsNeverStartedWithACoreThatCannotCarryIt; do
  t1=$SECONDS
  (cd "$program_dir" && "$wine" "$test_exe" --gtest_filter="WindowsProxyRoadTest.$test") || status=1
  echo "-- $test: $((SECONDS - t1)) s"
done
# Its standard output names the seeded passwords; v2ray's messages are on its standard error.
[ "$status" -eq 0 ] || { echo "-- the backend with the VLESS server said:"; sed 's/^/    /' "$work/vless/err.log"; } >&2
echo "proxy road under Wine: $([ "$status" -eq 0 ] && echo passed || echo FAILED) ($((SECONDS - t0)) s)"
exit "$status"
