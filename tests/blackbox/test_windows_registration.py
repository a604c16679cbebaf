"""The Windows product end to end under Wine: the development local service
built for Windows, then QuillonCLI.exe --action reg and --action info. The
program protects every field with DPAPI and the service opens each one with
DPAPI (decrypt_data); a field that was not protected so would not open.

Runs the binaries named by QUILLON_CLI and QUILLON_LOCAL_SERVICE through the
Wine loader named by QUILLON_WINE (and QUILLON_SDK_CONSUMER, the example
consumer cross-built against the Windows SDK, when given), in the Wine prefix of the environment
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
import pty
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from cloud_peers import stop_process

CLI = os.environ.get("QUILLON_CLI", "")
LOCAL_SERVICE = os.environ.get("QUILLON_LOCAL_SERVICE", "")
WINE = os.environ.get("QUILLON_WINE", "")
CONSUMER = os.environ.get("QUILLON_SDK_CONSUMER", "")
RUN_TIMEOUT = 120

FIPS_LINES = "win32\r\nOpen ssl version set.FIPS mode val=1\r\n"
FIELDS = ["client_token", "is_proxy_enabled", "proxy_ip", "proxy_port", "proxy_username",
          "proxy_password", "token"]


def win_path(path):
    """The Windows name of a path: Wine maps drive Z: to the root folder."""
    return "Z:" + path.replace("/", "\\")


def wine_folder_name(program):
    """The folder of a program (a Linux path or a Windows one) as Wine's file
    channel shows names below it: "/" between folders, lower case (Windows
    names are case-blind), without drive or leading "/"."""
    folder = program.replace("\\", "/").rsplit("/", 1)[0].lower()
    return re.sub(r"^[a-z]:", "", folder).lstrip("/")


def digest(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def program_env(extra=None):
    """The programs find their FIPS module beside themselves, as shipped. Wine
    reads the command line it is given as UTF-8 under a UTF-8 locale; the
    Windows side keeps its own ANSI code page (1252)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLON_")}
    env["COLUMNS"] = "80"
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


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
        return program_env()

    def start_service(self, script=None):
        cmd = [WINE, LOCAL_SERVICE, "--record", win_path(self.record), "--no-cloud"]
        if script is not None:
            script_file = os.path.join(self.root, "script.json")
            with open(script_file, "w", encoding="utf-8") as f:
                json.dump(script, f)
            cmd += ["--script", win_path(script_file)]
        self.service = subprocess.Popen(
            cmd, cwd=self.root, env=self.env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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
        # SIGINT, which Wine passes on to the program as Ctrl+C.
        stop_process(self.service, timeout=20, sig=signal.SIGINT)
        self.service.stdout.close()
        self.service = None

    def run_cli(self, *args):
        proc = self.run_raw(*args)
        out = proc.stdout.decode("utf-8", "replace")
        context = "status=%d stdout=%r stderr=%r" % (proc.returncode, out, proc.stderr)
        self.assertTrue(out.startswith(FIPS_LINES), context)
        self.assertEqual(proc.returncode, 0, context)
        return out[len(FIPS_LINES):]

    def run_raw(self, *args):
        return subprocess.run([WINE, CLI] + list(args), cwd=self.root, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)

    def run_on_console(self, *args):
        """Runs the program with a terminal as its standard streams; gives its
        status and what the terminal showed, without control sequences."""
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([WINE, CLI] + list(args), cwd=self.root, env=self.env(),
                                    stdin=slave, stdout=slave, stderr=slave)
        finally:
            os.close(slave)
        shown = b""
        deadline = time.monotonic() + RUN_TIMEOUT
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1)
                if not ready:
                    if proc.poll() is not None:
                        break
                    continue
                try:
                    data = os.read(master, 4096)
                except OSError:  # every writer has closed the terminal
                    break
                if not data:
                    break
                shown += data
        finally:
            os.close(master)
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=RUN_TIMEOUT)
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown.decode("utf-8", "replace"))
        return proc.returncode, text.replace("\r", "")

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
        # The FIPS module it loaded, by name and version.
        self.assertRegex(text, rb" INFO     FIPS provider=OpenSSL FIPS Provider 3\.\d+\.\d+\r\n")
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        self.assertNotIn(self.token.encode(), text)
        # The data folder lies under ALLUSERSPROFILE, its files with CR LF.
        with open(os.path.join(self.data, "client.cfg"), "rb") as f:
            self.assertTrue(f.read().startswith(b"[CONFIG]\r\nworker_count = 3\r\n"))


    def test_non_ascii_secrets_and_answers_cross_the_command_line_and_pipe(self):
        # Outside ASCII, and outside the ANSI code page: through a narrow main
        # "ö" would arrive as one byte that is not UTF-8 and "中" as "?".
        token, user, password = "T\u00f6ken-\u4e2d\u6587-7", "J\u00fcrgen-\u7528\u6237", \
            "Passw\u00f6rt-\u5bc6\u7801"
        answer = "Zugang verweigert \u2013 Gr\u00fc\u00dfe aus \u4e2d\u6587"
        self.start_service(script={"POST /client": {
            "status": 200, "body": json.dumps({"status": "error", "msg": answer})}})
        proc = self.run_raw("--action", "reg", "-token", token, "-pr", "True",
                            "-pip", "127.0.0.1", "-ppo", "3128", "-pur", user, "-ppa", password)
        context = "status=%d stdout=%r stderr=%r" % (proc.returncode, proc.stdout, proc.stderr)
        # On a pipe the answer arrives as UTF-8, lines ending in CR LF.
        self.assertEqual(proc.stdout, (FIPS_LINES + "ERROR: " + answer + "\r\n").encode(),
                         context)
        self.assertEqual(proc.returncode, 1, context)
        # On a console (Wine makes one of a terminal) the text is written as
        # UTF-16, which Wine shows in the terminal's UTF-8; UTF-8 bytes written
        # as they are would be read in the console's code page (437).
        status, shown = self.run_on_console(
            "--action", "reg", "-token", token, "-pr", "True", "-pip", "127.0.0.1",
            "-ppo", "3128", "-pur", user, "-ppa", password)
        self.assertEqual(status, 1, shown)
        self.assertIn("ERROR: " + answer, shown)
        # The service opened every value and recorded what it got, both times.
        requests = self.requests()
        self.assertEqual(len(requests), 2)
        for request in requests:
            self.assertEqual(request["values"], {
                "client_token": digest(token), "is_proxy_enabled": "True",
                "proxy_ip": "127.0.0.1", "proxy_port": "3128", "proxy_username": user,
                "proxy_password": digest(password), "token": digest(self.token)})


    def test_start_up_reads_no_openssl_configuration_and_takes_fips_from_its_folder(self):
        # A configuration that, read, would leave no algorithm to fetch: FIPS
        # mode could not be confirmed. OPENSSL_CONF names it.
        planted = os.path.join(self.root, "planted-openssl.cnf")
        with open(planted, "w") as f:
            f.write("openssl_conf = planted_init\n[planted_init]\n"
                    "alg_section = planted_algorithms\n[planted_algorithms]\n"
                    "default_properties = provider=planted\n")
        proc = subprocess.run(
            [WINE, CLI, "-h"], cwd=self.root, stdin=subprocess.DEVNULL, capture_output=True,
            timeout=RUN_TIMEOUT,
            env=program_env({"WINEDEBUG": "+file", "OPENSSL_CONF": win_path(planted)}))
        out = proc.stdout.decode("utf-8", "replace")
        self.assertTrue(out.startswith(FIPS_LINES), out)
        self.assertEqual(proc.returncode, 0)
        # Every file name Wine's file channel shows, folders as "/" and in
        # lower case (Windows names are case-blind).
        trace = proc.stderr.decode("utf-8", "replace")
        names = [n.replace("\\\\", "/").replace("\\", "/").lower()
                 for n in re.findall(r'L"([^"]*)"', trace)]
        self.assertTrue(any(n.endswith("/fips.dll") for n in names), "no file trace")
        # Wine shows some names relative to a drive's root.
        folder = wine_folder_name(CLI)
        for name in names:
            for looked_up in ("openssl.cnf", "ossl-modules", "engines-3", "quillon-mingw",
                              "planted"):
                self.assertNotIn(looked_up, name)
            if name.endswith("/fips.dll") or name.endswith("/fipsmodule.cnf"):
                self.assertIn(folder + "/", name)

    @unittest.skipUnless(CONSUMER, "QUILLON_SDK_CONSUMER names no consumer built against the SDK")
    def test_sdk_consumer_uses_the_machine_of_the_program(self):
        # A component built against the Windows SDK: the machine's
        # configuration, its logs folder and its local service, as the
        # program finds them.
        with open(os.path.join(self.data, "internal")) as f:
            port = re.search(r"^port = (\d+)$", f.read(), re.M).group(1)
        self.start_service(script={"GET /info": {"status": 200, "body": json.dumps(
            {"data": {"client_version": "2.0.4", "client_details": {"client_name": "sdk"}}})}})
        # The service wrote the machine's client.cfg with its defaults; the
        # consumer must read the value this test sets in it.
        cfg = os.path.join(self.data, "client.cfg")
        with open(cfg, "rb") as f:
            text = f.read()
        self.assertIn(b"\r\nworker_count = 3\r\n", text)
        with open(cfg, "wb") as f:
            f.write(text.replace(b"\r\nworker_count = 3\r\n", b"\r\nworker_count = 5\r\n"))
        proc = subprocess.run([WINE, CONSUMER], cwd=self.root, env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        out = proc.stdout.decode("utf-8", "replace")
        context = "status=%d stdout=%r stderr=%r" % (proc.returncode, out, proc.stderr)
        self.assertEqual(proc.returncode, 0, context)
        self.assertIn(" on win32\r\n", out, context)
        self.assertIn("\r\nworker_count: 5\r\n", out, context)
        self.assertIn("\r\nlocal service port: %s\r\n" % port, out, context)
        self.assertIn('\r\ninfo: 200 {"data":', out, context)
        with open(os.path.join(self.data, "logs", "sdk_consumer.log"), "rb") as f:
            self.assertIn(b"Started ", f.read())
        self.assertEqual([(q["verb"], q["path"]) for q in self.requests()], [("GET", "/info")])


if __name__ == "__main__":
    unittest.main()
