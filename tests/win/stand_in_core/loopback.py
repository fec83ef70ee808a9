"""Loopback helpers for the stand-in core's Wine test (Python's standard library only).

  loopback.py free-port                       prints a TCP port free on 127.0.0.1
  loopback.py wait-port PORT SECONDS [PID]    exits 0 once 127.0.0.1:PORT accepts; 1 on time-out or when PID ends
  loopback.py closed-port PORT SECONDS        exits 0 once 127.0.0.1:PORT refuses connections
  loopback.py page PORT_FILE BODY             serves BODY at any path, only to peers from 127.0.0.2 (403 to
                                              others), on a free port written to PORT_FILE
  loopback.py fetch PROXY_PORT URL            GET URL through the HTTP proxy 127.0.0.1:PROXY_PORT; prints
                                              "<status> <body>" or "error <reason>"
  loopback.py json-lines FILE                 FILE's lines as a JSON array (a PEM for a v2ray document)
"""
import http.client
import http.server
import json
import os
import socket
import sys
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_port(port, seconds, pid=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if accepts(port):
            return True
        if pid is not None and not alive(pid):
            return False
        time.sleep(0.1)
    return False


def closed_port(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not accepts(port):
            return True
        time.sleep(0.1)
    return False


def page(port_file, body):
    payload = body.encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen_from_server = self.client_address[0] == "127.0.0.2"
            data = payload if seen_from_server else b"not from the VPN server\n"
            self.send_response(200 if seen_from_server else 403)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def fetch(proxy_port, url):
    opener = urllib.request.build_opener(
        urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{proxy_port}"}))
    try:
        with opener.open(url, timeout=20) as response:
            print(response.status, response.read().decode(errors="replace"), end="")
    except urllib.error.HTTPError as e:
        print(e.code, e.read().decode(errors="replace"), end="")
    except (OSError, http.client.HTTPException) as e:
        print("error", type(e).__name__, e)


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "free-port":
        print(free_port())
    elif command == "wait-port":
        return 0 if wait_port(int(args[0]), float(args[1]), int(args[2]) if len(args) > 2 else None) else 1
    elif command == "closed-port":
        return 0 if closed_port(int(args[0]), float(args[1])) else 1
    elif command == "page":
        page(args[0], args[1])
    elif command == "fetch":
        fetch(int(args[0]), args[1])
    elif command == "json-lines":
        with open(args[0]) as f:
            print(json.dumps(f.read().splitlines()))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
