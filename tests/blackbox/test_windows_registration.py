"""The Windows product end to end under Wine: the development local service
built for Windows, then QuillonCLI.exe --action reg and --action info. The
program protects every field with DPAPI and the service opens each one with
DPAPI (decrypt_data); a field that was not protected so would not open.

Runs the binaries named by QUILLON_CLI and QUILLON_LOCAL_SERVICE through the
Wine loader named by QUILLON_WINE, in the Wine prefix of the environment
(scripts/test_windows.sh prepares it). Wine sets ALLUSERSPROFILE and
USERPROFILE itself, from its prefix: the data folder and the user's folder
are those of that prefix, the test's own "machine", emptied before and after
the test."""

import base64
import getpass
import glob
import hashlib
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

CLI = os.environ.get("QUILLON_CLI", "")
LOCAL_SERVICE = os.environ.get("QUILLON_LOCAL_SERVICE", "")
WINE = os.environ.get("QUILLON_WINE", "")
RUN_TIMEOUT = 120

FIPS_LINES = "win32\r\nOpen ssl version set.FIPS mode val=1\r\n"
FIELDS = ["client_token", "is_proxy_enabled", "proxy_ip", "proxy_port", "proxy_username",
          "proxy_password", "token"]


def win_path(path):
    """The Windows name of a path: Wine maps drive Z: to the root folder."""
    return "Z:" + path.replace("/", "\\")


def digest(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WindowsRegistration(unittest.TestCase):
    def setUp(self):
        for name, value in (("QUILLON_CLI", CLI), ("QUILLON_LOCAL_SERVICE", LOCAL_SERVICE),
                            ("QUILLON_WINE", WINE)):
            self.assertTrue(value, name + " is not set")
        self.assertIn("WINEPREFIX", os.environ, "run by scripts/test_windows.sh")
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.company = os.path.join(drive_c, "ProgramData", "Nimbrel")
        self.data = os.path.join(self.company, "Quillon")
        self.home = os.path.join(drive_c, "users", getpass.getuser())
        self.ui_folder = os.path.join(self.home, ".Quillon")
        self.forget_machine_state()
        self.addCleanup(self.forget_machine_state)
        self.root = tempfile.mkdtemp(prefix="quillon-win-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.record = os.path.join(self.root, "requests.jsonl")
        os.makedirs(self.data)
        self.token = base64.urlsafe_b64encode(os.urandom(32)).decode("ascii")
        with open(os.path.join(self.data, "internal"), "w", newline="\r\n") as f:
            f.write("[INTERNAL]\nport = %d\ntoken = %s\nshow_fd_access = True\n\n"
                    % (free_port(), self.token))
        self.service = None
        self.addCleanup(self.stop_service)

    def forget_machine_state(self):
        shutil.rmtree(self.company, ignore_errors=True)
        shutil.rmtree(self.ui_folder, ignore_errors=True)

    def env(self):
        # The programs find their FIPS module beside themselves, as shipped.
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLON_")}
        env["COLUMNS"] = "80"
        return env

    def start_service(self):
        self.service = subprocess.Popen(
            [WINE, LOCAL_SERVICE, "--record", win_path(self.record), "--no-cloud"], cwd=self.root,
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(self.service.stdout.readline()),
                         daemon=True).start()
        try:
            first = lines.get(timeout=RUN_TIMEOUT).decode("utf-8", "replace")
        except queue.Empty:
            first = "(nothing)"
        self.assertIn("listening on", first, "the local service did not start")

    def stop_service(self):
        if self.service is None:
            return
        self.service.send_signal(signal.SIGINT)
        try:
            self.service.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.service.kill()
            self.service.wait()
        self.service.stdout.close()
        self.service = None

    def run_cli(self, *args):
        proc = subprocess.run([WINE, CLI] + list(args), cwd=self.root, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)
        out = proc.stdout.decode("utf-8", "replace")
        context = "status=%d stdout=%r stderr=%r" % (proc.returncode, out, proc.stderr)
        self.assertTrue(out.startswith(FIPS_LINES), context)
        self.assertEqual(proc.returncode, 0, context)
        return out[len(FIPS_LINES):]

    def requests(self):
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_registration_then_info(self):
        self.start_service()
        self.assertEqual(self.run_cli("--action", "reg", "-token", "t"),
                         "Client registered successfully.\r\n")
        (request,) = self.requests()
        self.assertEqual((request["verb"], request["path"]), ("POST", "/client"))
        self.assertEqual(request["fields"], FIELDS)
        # Every value was opened with DPAPI; an unopened one would be null.
        self.assertEqual(request["values"], {
            "client_token": digest("t"), "is_proxy_enabled": "False", "proxy_ip": "",
            "proxy_port": "", "proxy_username": "", "proxy_password": digest(""),
            "token": digest(self.token)})

        info = self.run_cli("--action", "info")
        self.assertRegex(info, r"^Client_details:\r\n  client_secret_id: dev-[0-9a-f]{12}\r\n"
                               r"  client_name: dev-client\r\n")
        self.assertTrue(info.endswith("Client_version: 2.0.4\r\n"), info)

        # The front-end logs lie in the user's folder, written with CR LF: one
        # file per run, or one shared by runs that started in the same second.
        logs = glob.glob(os.path.join(self.ui_folder, "UI", "ui_*.log"))
        self.assertIn(len(logs), (1, 2))
        text = b""
        for log in logs:
            with open(log, "rb") as f:
                text += f.read()
        self.assertIn(b"Sending req for client reg", text)
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        self.assertNotIn(self.token.encode(), text)
        # The data folder lies under ALLUSERSPROFILE, its files with CR LF.
        with open(os.path.join(self.data, "client.cfg"), "rb") as f:
            self.assertTrue(f.read().startswith(b"[CONFIG]\r\nworker_count = 3\r\n"))


if __name__ == "__main__":
    unittest.main()
