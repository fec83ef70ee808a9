"""The user's routing choices in the app's Xray document, carried by a real core: Debian's v2ray 4.34 as a VLESS
server and v2ray started with the document vesk-config writes (--direct-ru, --direct-domain) as the client.
Two loopback sites answer with the address each request came from: the server's freedom outbound leaves from
SERVER_ROAD_ADDRESS, so a request that took the tunnel says so, and one the client sent direct does not. Requests
go through the client's SOCKS inbound with the per-start credentials and carry the site's name; the names come
from a hosts file bound over /etc/hosts inside private user, network and mount namespaces, where both cores
resolve them with the system resolver. Without such namespaces the test is skipped: its names must never reach
a real resolver.

Run: v2ray_routing_test.py VESK_CONFIG (the vesk-config program). Exits 77 (skipped) without v2ray or without
private namespaces."""

import http.server
import json
import os
import pathlib
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

from v2ray_vless_test import (SOCKS_PORT, USER_ID, V2RAY, recv_exact, wait_for_listener,
                              without_unknown_to_v2ray)

SKIPPED = 77
PRIVATE_NAMESPACE_MARK = "VESK_CORES_PRIVATE_NAMESPACE"
# The VLESS server's outbound leaves from this address: a site that sees it knows the request took the tunnel.
SERVER_ROAD_ADDRESS = "127.0.0.9"
SERVER_ADDRESS = "127.0.0.1"
# The two sites, each on an address of its own.
RU_SITE = ("ru-site", "127.0.0.20")
COM_SITE = ("com-site", "127.0.0.21")
# Every name the test asks for, and the site it names.
NAMES = {
    "bank.ru": RU_SITE,
    "shop.xn--p1ai": RU_SITE,
    "old.su": RU_SITE,
    "news.com": COM_SITE,
    "intranet.example": RU_SITE,
    "sub.intranet.example": COM_SITE,
    "corp.example": RU_SITE,
    "deep.corp.example": RU_SITE,
    "other.example": COM_SITE,
    "notcorp.example": COM_SITE,
}
# The client's direct outbound is bound to this adapter. v2ray 4.34 reads no "interface" in sockopt and
# accepts the key without a word, so the document runs as the app writes it; the namespace has only loopback.
DIRECT_INTERFACE = "lo"


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIPPED)


def hosts_file_text():
    return "127.0.0.1 localhost\n" + "".join(f"{address} {name}\n" for name, (_, address) in NAMES.items())


def run_in_private_namespace():
    """Runs this program again in new user, network and mount namespaces with only loopback up and the test's
    hosts file bound over /etc/hosts there, and exits with its code. The binding is made by the command that
    makes the namespaces, so it can never reach the machine's own /etc/hosts."""
    if not all(shutil.which(tool) for tool in ("unshare", "ip", "mount")):
        skip("unshare, ip or mount is missing")
    probe = subprocess.run(["unshare", "-rnm", "ip", "link", "set", "lo", "up"], capture_output=True)
    if probe.returncode != 0:
        skip("no private user, network and mount namespaces here")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="v2ray-routing-hosts-"))
    try:
        hosts = folder / "hosts"
        hosts.write_text(hosts_file_text())
        env = dict(os.environ, **{PRIVATE_NAMESPACE_MARK: "1"})
        inside = 'ip link set lo up && mount --bind "$0" /etc/hosts && exec "$@"'
        done = subprocess.run(["unshare", "-rnm", "sh", "-c", inside, str(hosts), sys.executable] + sys.argv,
                              env=env)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(done.returncode)


class RoadSite:
    """An HTTP site on its own loopback address; answers "<site> <source address> <Host header>"."""

    def __init__(self, name, address):
        self.name = name
        self.requests = 0
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests += 1
                body = f"{name} {self.client_address[0]} {self.headers.get('Host')}".encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    def close(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()


def fetch_by_name(listen, credentials, name, port):
    """GET http://name:port/ through the SOCKS5 listener with the name in the request; returns the body."""
    with socket.create_connection((listen, SOCKS_PORT), timeout=5) as s:
        s.sendall(b"\x05\x01\x02")
        if recv_exact(s, 2) != b"\x05\x02":
            raise AssertionError("the SOCKS listener did not ask for the credentials")
        user, password = (part.encode() for part in credentials)
        s.sendall(bytes([1, len(user)]) + user + bytes([len(password)]) + password)
        if recv_exact(s, 2)[1] != 0:
            raise AssertionError("the SOCKS listener refused the credentials")
        encoded = name.encode()
        s.sendall(b"\x05\x01\x00\x03" + bytes([len(encoded)]) + encoded + port.to_bytes(2, "big"))
        reply = recv_exact(s, 10)
        if reply[1] != 0:
            raise AssertionError(f"CONNECT to {name} failed with {reply[1]}")
        s.sendall(f"GET / HTTP/1.0\r\nHost: {name}\r\n\r\n".encode())
        # Read by the announced length: the cores hold a finished connection open for a while.
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = s.recv(65536)
            if not chunk:
                raise AssertionError(f"{name}: closed after {response[:80]!r}")
            response += chunk
        head, _, body = response.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.0 200"):
            raise AssertionError(f"{name}: unexpected answer {head[:80]!r}")
        length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        return (body + recv_exact(s, length - len(body))).decode()


class V2rayRoutingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="v2ray-routing-"))
        cls.processes = []
        cls.sites = {site: RoadSite(*site) for site in (RU_SITE, COM_SITE)}
        if pathlib.Path("/etc/hosts").read_text() != hosts_file_text():
            raise AssertionError("/etc/hosts is not the test's own")
        cls.server_port = cls.free_port()
        cls.start_v2ray("server", cls.server_document(), (SERVER_ADDRESS, cls.server_port))
        cls.clients = 0

    @classmethod
    def tearDownClass(cls):
        for process in cls.processes:
            process.kill()
            process.wait()
        for site in cls.sites.values():
            site.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def free_port():
        with socket.socket() as s:
            s.bind((SERVER_ADDRESS, 0))
            return s.getsockname()[1]

    @classmethod
    def server_document(cls):
        return {"log": {"loglevel": "warning"},
                "inbounds": [{"listen": SERVER_ADDRESS, "port": cls.server_port, "protocol": "vless",
                              "settings": {"clients": [{"id": USER_ID}], "decryption": "none"},
                              "streamSettings": {"network": "tcp", "security": "none"}}],
                "outbounds": [{"protocol": "freedom", "sendThrough": SERVER_ROAD_ADDRESS}]}

    @classmethod
    def start_v2ray(cls, name, document, listen):
        config = cls.work / f"{name}.json"
        config.write_text(json.dumps(document, indent=2), encoding="utf-8")
        log_path = cls.work / f"{name}.log"
        with open(log_path, "wb") as log:
            process = subprocess.Popen([V2RAY, "-config", str(config)], stdout=log, stderr=subprocess.STDOUT)
        cls.processes.append(process)
        wait_for_listener(process, listen[0], listen[1], log_path)
        return process

    def start_client(self, choices):
        """v2ray with the app's document for these vesk-config options; returns its listen address and
        credentials."""
        V2rayRoutingTest.clients += 1
        listen = f"127.0.1.{V2rayRoutingTest.clients}"
        credentials = (secrets.token_hex(8), secrets.token_hex(8))
        link = f"vless://{USER_ID}@{SERVER_ADDRESS}:{self.server_port}?type=tcp&security=none#routing"
        done = subprocess.run([sys.argv[1], "xray", link, "--listen", listen, "--socks-user", credentials[0],
                               "--socks-pass", credentials[1]] + choices, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        document = json.loads(done.stdout)
        process = self.start_v2ray(f"client-{V2rayRoutingTest.clients}", without_unknown_to_v2ray(document),
                                   (listen, SOCKS_PORT))
        self.addCleanup(process.kill)
        return listen, credentials

    def assert_roads(self, choices, expected):
        """Each name in `expected` arrives at its own site by the given road ("tunnel" or "direct")."""
        listen, credentials = self.start_client(choices)
        for name, road in expected.items():
            with self.subTest(choices=" ".join(choices), name=name):
                site_name, _ = NAMES[name]
                site = self.sites[NAMES[name]]
                before = site.requests
                answer = fetch_by_name(listen, credentials, name, site.port)
                answered_site, source, host = answer.split(" ")
                self.assertEqual((answered_site, host), (site_name, name))
                self.assertEqual(site.requests, before + 1)
                self.assertEqual("tunnel" if source == SERVER_ROAD_ADDRESS else "direct", road, answer)

    def test_without_choices_every_name_takes_the_tunnel(self):
        self.assert_roads([], {"bank.ru": "tunnel", "shop.xn--p1ai": "tunnel", "news.com": "tunnel",
                               "intranet.example": "tunnel"})

    def test_russian_names_go_direct(self):
        self.assert_roads(["--direct-ru", "--direct-interface", DIRECT_INTERFACE],
                          {"bank.ru": "direct", "shop.xn--p1ai": "direct", "old.su": "direct",
                           "news.com": "tunnel", "intranet.example": "tunnel"})

    def test_the_users_names_go_direct_and_their_siblings_do_not(self):
        self.assert_roads(["--direct-domain", "intranet.example", "--direct-domain", "*.corp.example",
                           "--direct-interface", DIRECT_INTERFACE],
                          {"intranet.example": "direct", "corp.example": "direct", "deep.corp.example": "direct",
                           "sub.intranet.example": "tunnel", "other.example": "tunnel",
                           "notcorp.example": "tunnel", "bank.ru": "tunnel"})


if __name__ == "__main__":
    if not V2RAY:
        skip("v2ray is not installed (scripts/deps installs Debian's v2ray 4.34)")
    if not os.environ.get(PRIVATE_NAMESPACE_MARK):
        run_in_private_namespace()
    unittest.main(argv=sys.argv[:1], verbosity=2)
