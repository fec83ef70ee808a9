"""packaging/prepare_cores.cmake against archives built here and served on loopback: the files it places, and
each refusal, after which the bin folder is exactly as it was.

Run: prepare_cores_test.py CMAKE SCRIPT LOCK (the real lock: the test lock is it with fake archives)."""

import hashlib
import io
import json
import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

from loopback_http import LoopbackHttpServer

CMAKE, SCRIPT, REAL_LOCK = sys.argv[1:4]
# The lock's addresses become this closed loopback port: a run that ignores FROM or MIRROR fails there.
UNREACHABLE_BASE = "http://127.0.0.1:9"
CONTROLLER_FILES = ["sing-box.exe", "xray.exe", "tun2socks.exe", "wintun.dll"]


def fake_program(entry):
    return f"MZ fake {entry['name']} {entry['version']}\n".encode() * 50


def zip_bytes(members):
    """A zip archive of (name, bytes) members, names written exactly as given."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members:
            archive.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6)), data)
    return buffer.getvalue()


def symlink_zip_bytes(name, target):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        info = zipfile.ZipInfo(name)
        info.create_system = 3  # Unix, so that the mode below counts
        info.external_attr = (stat.S_IFLNK | 0o777) << 16
        archive.writestr(info, target)
    return buffer.getvalue()


def archive_name(entry):
    return entry["url"].rsplit("/", 1)[1]


def snapshot(folder):
    """Every entry under `folder` with its bytes, mode and modification time."""
    result = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        info = path.lstat()
        content = path.read_bytes() if path.is_file() else None
        result[str(path.relative_to(folder))] = (content, info.st_mode, info.st_mtime_ns)
    return result


class PrepareCoresTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="prepare-cores-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.root)], check=False))
        with open(REAL_LOCK, encoding="utf-8") as f:
            self.entries = json.load(f)["cores"]
        # Each archive as its project ships it: the program under its member name, with company.
        self.archives = {
            archive_name(e): zip_bytes([(e["member"], fake_program(e)),
                                        ("LICENSE", b"license text"),
                                        ("README.md", b"readme")])
            for e in self.entries
        }
        self.bin = self.root / "app" / "bin"
        self.bin.mkdir(parents=True)
        (self.bin / "xray.exe").write_bytes(b"old xray")
        (self.bin / "notes.txt").write_bytes(b"kept as it is")
        os.utime(self.bin / "xray.exe", ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))

    def write_lock(self, archives):
        """The real lock with the addresses sent to a closed port and the hashes of `archives`."""
        entries = [dict(e, url=f"{UNREACHABLE_BASE}/{archive_name(e)}",
                        sha256=hashlib.sha256(archives[archive_name(e)]).hexdigest()) for e in self.entries]
        lock = self.root / "test.lock"
        lock.write_text(json.dumps({"cores": entries}), encoding="utf-8")
        return lock

    def downloads_folder(self, archives):
        downloads = self.root / "downloads"
        downloads.mkdir()
        for name, data in archives.items():
            (downloads / name).write_bytes(data)
        return downloads

    def run_script(self, lock, **options):
        args = [CMAKE, f"-DBIN={self.bin}", f"-DLOCK={lock}"]
        args += [f"-D{key}={value}" for key, value in options.items()]
        done = subprocess.run(args + ["-P", SCRIPT], capture_output=True, text=True, timeout=120)
        # CMake wraps and indents its error text.
        return done.returncode, " ".join((done.stdout + done.stderr).split())

    def assert_placed(self, code, output):
        self.assertEqual(code, 0, output)
        for entry in self.entries:
            self.assertEqual((self.bin / entry["file"]).read_bytes(), fake_program(entry))
        self.assertEqual(sorted(os.listdir(self.bin)), sorted(CONTROLLER_FILES + ["notes.txt"]))
        self.assertEqual((self.bin / "notes.txt").read_bytes(), b"kept as it is")
        self.assert_no_work_folder_left()

    def assert_no_work_folder_left(self):
        self.assertEqual(sorted(os.listdir(self.bin.parent)), ["bin"])

    def test_the_lock_names_the_files_the_controller_needs(self):
        self.assertEqual([e["file"] for e in self.entries], CONTROLLER_FILES)
        for entry in self.entries:
            self.assertTrue(entry["url"].startswith("https://"), entry["url"])
            self.assertRegex(entry["sha256"], "^[0-9a-f]{64}$")

    def test_downloads_verifies_and_places_only_the_named_members(self):
        lock = self.write_lock(self.archives)
        with LoopbackHttpServer({f"/mirror/{name}": data for name, data in self.archives.items()}) as server:
            code, output = self.run_script(lock, MIRROR=f"{server.base_url}/mirror/")
            self.assertEqual(sorted(server.requested), sorted(f"/mirror/{name}" for name in self.archives))
        self.assert_placed(code, output)

    def test_takes_archives_from_a_folder_without_any_download(self):
        lock = self.write_lock(self.archives)
        downloads = self.downloads_folder(self.archives)
        self.assert_placed(*self.run_script(lock, FROM=downloads))

    def test_creates_the_bin_folder_when_there_is_none(self):
        lock = self.write_lock(self.archives)
        subprocess.run(["rm", "-rf", str(self.bin.parent)], check=True)
        downloads = self.downloads_folder(self.archives)
        code, output = self.run_script(lock, FROM=downloads)
        self.assertEqual(code, 0, output)
        self.assertEqual(sorted(os.listdir(self.bin)), sorted(CONTROLLER_FILES))
        self.assert_no_work_folder_left()

    def test_refusals_name_the_file_and_leave_bin_as_it_was(self):
        xray = next(e for e in self.entries if e["file"] == "xray.exe")
        tun2socks = next(e for e in self.entries if e["file"] == "tun2socks.exe")
        wintun = next(e for e in self.entries if e["file"] == "wintun.dll")
        xray_zip, tun2socks_zip, wintun_zip = archive_name(xray), archive_name(tun2socks), archive_name(wintun)

        def with_extra_xray_member(name):
            return {xray_zip: zip_bytes([(xray["member"], fake_program(xray)), (name, b"outside")])}

        # (case, archives listed in the lock, archives served instead, bytes cut after, expected text)
        cases = [
            ("hash mismatch after two good archives", {}, {tun2socks_zip: zip_bytes([(tun2socks["member"], b"x")])},
             {}, f"{tun2socks_zip}: SHA-256 mismatch: expected {hashlib.sha256(self.archives[tun2socks_zip]).hexdigest()}"),
            ("missing member", {wintun_zip: zip_bytes([("wintun/bin/arm64/wintun.dll", b"arm")])}, {}, {},
             f"{wintun_zip}: no member {wintun['member']}"),
            ("interrupted download", {}, {}, {xray_zip: 100},
             f"{xray_zip}: the download did not complete"),
            ("member with ..", with_extra_xray_member("../evil.exe"), {}, {},
             f"{xray_zip}: member ../evil.exe would land outside"),
            ("member with .. inside", with_extra_xray_member("tools/../../evil.exe"), {}, {},
             f"{xray_zip}: member tools/../../evil.exe would land outside"),
            ("member with .. and backslashes", with_extra_xray_member("tools\\..\\..\\evil.exe"), {}, {},
             f"{xray_zip}: member tools/../../evil.exe would land outside"),
            ("absolute member", with_extra_xray_member("/tmp/evil.exe"), {}, {},
             f"{xray_zip}: member /tmp/evil.exe would land outside"),
            ("member with a drive", with_extra_xray_member("C:/evil.exe"), {}, {},
             f"{xray_zip}: member C:/evil.exe would land outside"),
            ("member that is a link", {xray_zip: symlink_zip_bytes(xray["member"], "/etc/passwd")}, {}, {},
             f"{xray_zip}: member {xray['member']} is not a regular file"),
        ]
        for case, listed, served, cut_after, expected in cases:
            with self.subTest(case):
                before = snapshot(self.bin)
                lock = self.write_lock({**self.archives, **listed})
                bodies = {f"/{name}": data for name, data in {**self.archives, **listed, **served}.items()}
                cuts = {f"/{name}": count for name, count in cut_after.items()}
                with LoopbackHttpServer(bodies, cuts) as server:
                    code, output = self.run_script(lock, MIRROR=server.base_url)
                self.assertNotEqual(code, 0, output)
                self.assertIn(expected, output)
                self.assertIn(f"nothing was placed in {self.bin}", output)
                self.assertEqual(snapshot(self.bin), before)
                self.assert_no_work_folder_left()
                self.assertEqual(list(self.root.rglob("evil.exe")), [])

    def test_refuses_an_archive_missing_from_the_folder(self):
        lock = self.write_lock(self.archives)
        downloads = self.downloads_folder({})
        before = snapshot(self.bin)
        code, output = self.run_script(lock, FROM=downloads)
        self.assertNotEqual(code, 0, output)
        self.assertIn(f"{archive_name(self.entries[0])}: not found in {downloads}", output)
        self.assertEqual(snapshot(self.bin), before)

    def test_refuses_a_lock_entry_that_could_write_elsewhere(self):
        first, second = self.entries[0]["name"], self.entries[1]["name"]
        cases = [("member", "../sing-box.exe", f"{first}: member ../sing-box.exe is not a plain relative path"),
                 ("member", "sing-box-*/sing-box.exe", f"{first}: member sing-box-*/sing-box.exe is not a plain"),
                 ("file", "../sing-box.exe", f'{first}: "../sing-box.exe" is not a plain, unique file name'),
                 ("file", "xray.exe", f'{second}: "xray.exe" is not a plain, unique file name'),
                 ("sha256", "1cfb68e0", f'{first}: "sha256" is not 64 hexadecimal digits')]
        for key, value, expected in cases:
            with self.subTest(f"{key}={value}"):
                lock_path = self.write_lock(self.archives)
                lock = json.loads(lock_path.read_text(encoding="utf-8"))
                lock["cores"][0][key] = value
                lock_path.write_text(json.dumps(lock), encoding="utf-8")
                before = snapshot(self.bin)
                code, output = self.run_script(lock_path, FROM=self.root)
                self.assertNotEqual(code, 0, output)
                self.assertIn(expected, output)
                self.assertEqual(snapshot(self.bin), before)
                self.assert_no_work_folder_left()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
