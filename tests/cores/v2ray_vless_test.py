"""The Xray document the app writes, carried by a real core: Debian's v2ray 4.34 as a VLESS server (tcp and ws,
each plain and with TLS) in front of a loopback page, and v2ray started with the app's own document as the client.
The page arrives through the SOCKS inbound with the per-start credentials; without them, or with wrong ones, the
inbound refuses. Everything runs on loopback, inside a private network namespace when the system allows one.

Run: v2ray_vless_test.py VESK_CONFIG (the vesk-config program). Exits 77 (skipped) without v2ray."""

import copy
import json
import os
import pathlib
import random
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from loopback_http import LoopbackHttpServer

SKIPPED = 77
PRIVATE_NETWORK_MARK = "VESK_CORES_PRIVATE_NETWORK"
V2RAY = shutil.which("v2ray")
USER_ID = "b831381d-6324-4d53-ad4f-8cda48b30811"
SERVER_NAME = "vless.test"
WS_PATH = "/vesk-ws"
START_LIMIT_SECONDS = 10
# Fixed by the app's document; each client listens on its own loopback address instead.
SOCKS_PORT = 10808

# What v2ray 4.34 does not know in the app's document, removed before v2ray reads it: (path, item, reason).
V2RAY_434_REMOVALS = [
    (("inbounds", 0, "sniffing", "destOverride"), "quic",
     "v2ray 4.34 has no QUIC sniffer and refuses a document that names one"),
]


def run_in_private_network():
    """Re-runs this program in a new user and network namespace with only loopback, when the system allows it,
    so that nothing the cores try can leave the machine."""
    if os.environ.get(PRIVATE_NETWORK_MARK) or not shutil.which("unshare") or not shutil.which("ip"):
        return
    probe = subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"], capture_output=True)
    if probe.returncode != 0:
        print("note: no private network namespace here; the test runs on the host's loopback", flush=True)
        return
    env = dict(os.environ, **{PRIVATE_NETWORK_MARK: "1"})
    command = ["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", sys.executable] + sys.argv
    os.execvpe("unshare", command, env)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_listener(process, address, port, log_path):
    deadline = time.monotonic() + START_LIMIT_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f"v2ray ended with {process.returncode}:\n{pathlib.Path(log_path).read_text()}")
        try:
            socket.create_connection((address, port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise AssertionError(f"v2ray did not listen on {address}:{port}:\n{pathlib.Path(log_path).read_text()}")


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError(f"closed after {len(data)} of {count} bytes")
        data += chunk
    return data


class SocksRefused(Exception):
    pass


def fetch_through_socks(address, credentials, target_port, path):
    """GET http://127.0.0.1:target_port/path through the SOCKS5 listener; returns the body.
    Raises SocksRefused when the listener turns the client away during the greeting or the login."""
    with socket.create_connection((address, SOCKS_PORT), timeout=5) as s:
        s.sendall(b"\x05\x01\x02" if credentials else b"\x05\x01\x00")
        version, method = recv_exact(s, 2)
        if method == 0xFF:
            raise SocksRefused("no acceptable authentication method")
        if credentials:
            user, password = (part.encode() for part in credentials)
            s.sendall(bytes([1, len(user)]) + user + bytes([len(password)]) + password)
            try:
                _, status = recv_exact(s, 2)
            except ConnectionError as e:
                raise SocksRefused(f"login: {e}") from e
            if status != 0:
                raise SocksRefused(f"login status {status}")
        s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + target_port.to_bytes(2, "big"))
        reply = recv_exact(s, 10)
        if reply[1] != 0:
            raise AssertionError(f"CONNECT failed with {reply[1]}")
        s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1:{target_port}\r\n\r\n".encode())
        response = b""
        while chunk := s.recv(65536):
            response += chunk
    head, _, body = response.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.0 200"):
        raise AssertionError(f"unexpected answer: {head[:80]!r}")
    return body


def without_unknown_to_v2ray(document):
    """The app's document with the V2RAY_434_REMOVALS taken out; each must be there to be taken."""
    result = copy.deepcopy(document)
    for path, item, _reason in V2RAY_434_REMOVALS:
        node = result
        for key in path:
            node = node[key]
        if item not in node:
            raise AssertionError(f"{item} is no longer at {path}: update V2RAY_434_REMOVALS")
        node.remove(item)
    return result


class V2rayVlessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="v2ray-vless-"))
        cls.processes = []
        cls.page = secrets.token_bytes(300_000)
        cls.page_server = LoopbackHttpServer({"/page": cls.page})
        cls.make_certificate()
        cls.variants = {}
        for network in ("tcp", "ws"):
            for tls in (False, True):
                cls.variants[(network, tls)] = free_port()
        cls.start_v2ray("server", cls.server_document())

    @classmethod
    def tearDownClass(cls):
        for process in cls.processes:
            process.kill()
            process.wait()
        cls.page_server.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def make_certificate(cls):
        cls.cert = cls.work / "cert.pem"
        cls.key = cls.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", f"/CN={SERVER_NAME}",
                        "-addext", f"subjectAltName=DNS:{SERVER_NAME}",
                        "-keyout", str(cls.key), "-out", str(cls.cert)], check=True, capture_output=True)

    @classmethod
    def server_document(cls):
        inbounds = []
        for (network, tls), port in cls.variants.items():
            stream = {"network": network, "security": "tls" if tls else "none"}
            if tls:
                stream["tlsSettings"] = {"certificates": [{"certificateFile": str(cls.cert),
                                                           "keyFile": str(cls.key)}]}
            if network == "ws":
                stream["wsSettings"] = {"path": WS_PATH}
            inbounds.append({"listen": "127.0.0.1", "port": port, "protocol": "vless",
                             "settings": {"clients": [{"id": USER_ID}], "decryption": "none"},
                             "streamSettings": stream})
        return {"log": {"loglevel": "warning"}, "inbounds": inbounds, "outbounds": [{"protocol": "freedom"}]}

    @classmethod
    def start_v2ray(cls, name, document, listen=("127.0.0.1", None), env=None):
        config = cls.work / f"{name}.json"
        config.write_text(json.dumps(document, indent=2), encoding="utf-8")
        log_path = cls.work / f"{name}.log"
        with open(log_path, "wb") as log:
            process = subprocess.Popen([V2RAY, "-config", str(config)], stdout=log, stderr=subprocess.STDOUT,
                                       env=dict(os.environ, **(env or {})))
        cls.processes.append(process)
        ports = [listen[1]] if listen[1] else [i["port"] for i in document["inbounds"]]
        for port in ports:
            wait_for_listener(process, listen[0], port, log_path)
        return config

    @staticmethod
    def link(network, tls, port):
        query = f"type={network}&security={'tls' if tls else 'none'}&sni={SERVER_NAME}"
        if network == "ws":
            query += f"&path={WS_PATH.replace('/', '%2F')}&host={SERVER_NAME}"
        return f"vless://{USER_ID}@{SERVER_NAME}:{port}?{query}#loopback"

    def app_document(self, link, listen, credentials):
        done = subprocess.run([sys.argv[1], "xray", link, "--listen", listen, "--server-address", "127.0.0.1",
                               "--socks-user", credentials[0], "--socks-pass", credentials[1]],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_the_page_arrives_only_with_the_credentials(self):
        base = f"127.{random.randint(100, 250)}.{random.randint(0, 255)}"
        for index, ((network, tls), port) in enumerate(self.variants.items()):
            with self.subTest(network=network, tls=tls):
                listen = f"{base}.{10 + index}"
                credentials = (secrets.token_hex(8), secrets.token_hex(8))
                document = self.app_document(self.link(network, tls, port), listen, credentials)
                self.assertEqual(document["inbounds"][0]["listen"], listen)
                self.assertEqual(document["inbounds"][0]["port"], SOCKS_PORT)
                # The client trusts the test's certificate as the system's roots, so TLS is verified for real.
                self.start_v2ray(f"client-{network}-{'tls' if tls else 'plain'}", without_unknown_to_v2ray(document),
                                 listen=(listen, SOCKS_PORT), env={"SSL_CERT_FILE": str(self.cert)})

                before = len(self.page_server.requested)
                self.assertEqual(fetch_through_socks(listen, credentials, self.page_server.port, "/page"), self.page)
                self.assertEqual(len(self.page_server.requested), before + 1)

                refusals = [("no credentials", None),
                            ("wrong password", (credentials[0], credentials[1][::-1])),
                            ("wrong user", ("x" + credentials[0][1:], credentials[1]))]
                for case, offered in refusals:
                    with self.subTest(case):
                        with self.assertRaises(SocksRefused):
                            fetch_through_socks(listen, offered, self.page_server.port, "/page")
                self.assertEqual(len(self.page_server.requested), before + 1)

    def test_each_removal_is_needed(self):
        document = self.app_document(self.link("tcp", False, self.variants[("tcp", False)]), "127.0.0.1",
                                     ("user", "pass"))
        for path, item, reason in V2RAY_434_REMOVALS:
            with self.subTest(item=item, reason=reason):
                kept = without_unknown_to_v2ray(document)
                node = kept
                for key in path:
                    node = node[key]
                node.append(item)
                config = self.work / f"with-{item}.json"
                config.write_text(json.dumps(kept), encoding="utf-8")
                check = subprocess.run([V2RAY, "-test", "-config", str(config)], capture_output=True, text=True,
                                       timeout=30)
                self.assertNotEqual(check.returncode, 0, check.stdout)
                self.assertIn(item, check.stdout + check.stderr)


if __name__ == "__main__":
    if not V2RAY:
        print("SKIPPED: v2ray is not installed (scripts/deps installs Debian's v2ray 4.34)")
        sys.exit(SKIPPED)
    run_in_private_network()
    unittest.main(argv=sys.argv[:1], verbosity=2)
