#!/usr/bin/env bash
# The test stand-in xray.exe (scripts/build-windows-test-core) under Wine as a VLESS client over ws + tls of
# Debian's v2ray on loopback, in a network namespace with only loopback:
#   - `xray.exe version` prints the V2Ray line (never taken for Xray); another command: usage, exit 2;
#     a document that does not load: exit 1;
#   - a fetch from Linux through the Wine core's HTTP port gets a page that answers only to the server's
#     outgoing address 127.0.0.2;
#   - the fetch fails with a VLESS id the server does not know, and with a certificate the client does not
#     trust (verification stays on: the document trusts the server's certificate alone);
#   - TerminateProcess (taskkill /F) ends the core and closes its port: one process, no child.
# Wine creates a program's sockets in its wineserver, so this test starts its own prefix and wineserver
# inside the namespace (the shared prefix's wineserver lives outside it).
# Usage: stand_in_core_test.sh PATH/TO/xray.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
core_exe=$(realpath -m "${1:?usage: stand_in_core_test.sh PATH/TO/xray.exe}")
[ -f "$core_exe" ] || { echo "no $core_exe: run scripts/build-windows-test-core" >&2; exit 1; }
if [ -z "${VESK_PRIVATE_NETWORK:-}" ]; then
  exec "$root/tests/support/in_private_network" "$0" "$@"
fi

# Debian's Python (scripts/deps) by its path: quick to start, whatever else is first on PATH.
python=/usr/bin/python3
tool() { "$python" "$here/stand_in_core/loopback.py" "$@"; }
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY WINEPATH
wine=${WINELOADER:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # This test's prefix only (WINEPREFIX above).
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
checks=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what" >&2; failures=$((failures + 1)); fi
}
# says FILE FROM_LINE TEXT: FILE gains a line with TEXT past line FROM_LINE within 5 s (v2ray logs from a
# goroutine of its own, so the line may come after the answer).
says() {
  for _ in $(seq 50); do
    tail -n +"$(($2 + 1))" "$1" | grep -qF "$3" && return 0
    sleep 0.1
  done
  return 1
}
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

t0=$SECONDS
"$wine" wineboot --init >/dev/null 2>&1
echo "-- own Wine prefix: $((SECONDS - t0)) s"

# The server's certificate, and another one the client must not accept in its place.
for name in server other; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=vpn.vesk.test \
    -addext "subjectAltName=DNS:vpn.vesk.test,IP:127.0.0.1" -keyout "$work/$name.key" -out "$work/$name.pem" 2>/dev/null
done

token="stand-in page $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
"$python" "$here/stand_in_core/loopback.py" page "$work/page.port" "$token" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/page.port" ] && break; sleep 0.05; done
page_url="http://127.0.0.1:$(cat "$work/page.port")/stand-in-page"

vless_id=$(cat /proc/sys/kernel/random/uuid)
server_port=$(tool free-port)
cat >"$work/server.json" <<EOF
{
  "log": {"loglevel": "warning"},
  "inbounds": [{
    "listen": "127.0.0.1", "port": $server_port, "protocol": "vless",
    "settings": {"clients": [{"id": "$vless_id"}], "decryption": "none"},
    "streamSettings": {
      "network": "ws", "wsSettings": {"path": "/vesk-ws"},
      "security": "tls",
      "tlsSettings": {"certificates": [{"certificateFile": "$work/server.pem", "keyFile": "$work/server.key"}]}
    }
  }],
  "outbounds": [{"protocol": "freedom", "sendThrough": "127.0.0.2"}]
}
EOF
/usr/bin/v2ray -config "$work/server.json" >"$work/server.log" 2>&1 &
pids+=($!)
tool wait-port "$server_port" 10 $! || { cat "$work/server.log" >&2; echo "the Linux v2ray server did not start" >&2; exit 1; }

echo "-- command line"
version_out=$("$wine" "$core_exe" version 2>/dev/null) || true
check "version prints the V2Ray line" [ "$version_out" = "V2Ray 4.34.0 (VeskVPN test stand-in)" ]
status=0
"$wine" "$core_exe" help >/dev/null 2>"$work/usage.err" || status=$?
usage_given() { [ "$status" -eq 2 ] && grep -q '^usage: xray run -config FILE' "$work/usage.err"; }
check "another command: usage on stderr, exit 2" usage_given
echo '{"inbounds": [{"protocol": "http", "port": "not a port"}]}' >"$work/broken.json"
status=0
"$wine" "$core_exe" run -config "$(windows_path "$work/broken.json")" >/dev/null 2>"$work/broken.err" || status=$?
broken_refused() { [ "$status" -eq 1 ] && grep -q 'broken.json' "$work/broken.err"; }
check "a document that does not load: exit 1, named on stderr" broken_refused

# client_document ID CERT_PEM HTTP_PORT: an HTTP inbound forwarded over VLESS ws + tls, trusting CERT_PEM alone
# (v2ray on Windows takes "verify" certificates only with the system roots turned off).
client_document() {
  cat <<EOF
{
  "log": {"loglevel": "warning"},
  "inbounds": [{"tag": "http-in", "listen": "127.0.0.1", "port": $3, "protocol": "http"}],
  "outbounds": [{
    "protocol": "vless",
    "settings": {"vnext": [{"address": "127.0.0.1", "port": $server_port,
                            "users": [{"id": "$1", "encryption": "none"}]}]},
    "streamSettings": {
      "network": "ws", "wsSettings": {"path": "/vesk-ws"},
      "security": "tls",
      "tlsSettings": {"serverName": "vpn.vesk.test", "disableSystemRoot": true,
                      "certificates": [{"usage": "verify", "certificate": $(tool json-lines "$2")}]}
    }
  }]
}
EOF
}

# run_case NAME VLESS_ID TRUSTED_CERT EXPECT [REASON_LOG REASON]: EXPECT "page" (the fetch gets the page) or
# "fails" (it does not); a failure must be for REASON, a line that REASON_LOG ("client" or "server") gains.
run_case() {
  local name=$1 id=$2 cert=$3 expect=$4 reason_log=${5:-} reason=${6:-} http_port doc pid result server_lines
  echo "-- $name"
  http_port=$(tool free-port)
  doc=$work/$name.json
  client_document "$id" "$cert" "$http_port" >"$doc"
  "$wine" "$core_exe" run -config "$(windows_path "$doc")" >"$work/$name.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if ! tool wait-port "$http_port" 60 "$pid"; then
    check "$name: the core under Wine listens on its HTTP port" false
    sed 's/^/    /' "$work/$name.log" >&2
    return
  fi
  server_lines=$(wc -l <"$work/server.log")
  result=$(tool fetch "$http_port" "$page_url")
  [ "$result" = "200 $token" ] || echo "    fetch: $result"
  if [ "$expect" = page ]; then
    check "$name: the fetch through the core gets the page" [ "$result" = "200 $token" ]
  else
    check "$name: the fetch through the core fails" [ "$result" != "200 $token" ]
    if [ "$reason_log" = server ]; then
      check "$name: the server says why: $reason" says "$work/server.log" "$server_lines" "$reason"
    else
      check "$name: the core says why: $reason" says "$work/$name.log" 0 "$reason"
    fi
  fi
  "$wine" taskkill /F /IM xray.exe >/dev/null 2>&1 || true
  check "$name: TerminateProcess closes the HTTP port" tool closed-port "$http_port" 10
  local ended=false
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || { ended=true; break; }; sleep 0.1; done
  check "$name: TerminateProcess ends the core's process" $ended
}

run_case forwards "$vless_id" "$work/server.pem" page
run_case wrong_id "$(cat /proc/sys/kernel/random/uuid)" "$work/server.pem" fails server "invalid request user id"
run_case untrusted_certificate "$vless_id" "$work/other.pem" fails client "x509: certificate signed by unknown authority"

echo "stand-in core under Wine: $((checks - failures)) passed, $failures failed ($((SECONDS - t0)) s)"
[ "$failures" -eq 0 ]
