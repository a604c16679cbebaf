"""Black-box tests of QuillonCLI: the real program, its own home and data
folder, the development local service on a free port. Each test checks what
an operator or an installer sees: standard output, standard error, the exit
status, the configuration files and the front-end log."""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import unittest

from harness import RUN_TIMEOUT, Machine, check_ended_by_itself

# The ordinary user a test that runs as root starts a program as.
NOBODY = 65534

HELP = """\
usage: QuillonCLI [-h] --action {reg,info} [-token CLIENT_TOKEN]
                  [-pr {True,False}] [-pur CLIENT_PROXY_USERNAME]
                  [-ppa CLIENT_PROXY_PASSWORD] [-pip CLIENT_PROXY_IP]
                  [-ppo CLIENT_PROXY_PORT]

Quillon CLI client from Nimbrel

optional arguments:
  -h, --help            show this help message and exit
  --action {reg,info}   Action that needs to be performed.
                        reg: To register new client.
                        info: To get details about currently registered client.
  -token CLIENT_TOKEN   (Required for action=reg)token.
  -pr {True,False}      (Optional for action=reg)True if proxy info is required.
  -pur CLIENT_PROXY_USERNAME
                        (Required for "action=reg -pr")Proxy username.
  -ppa CLIENT_PROXY_PASSWORD
                        (Required for "action=reg -pr")Proxy Password.
  -pip CLIENT_PROXY_IP  (Required for "action=reg -pr")Proxy ip.
  -ppo CLIENT_PROXY_PORT
                        (Required for "action=reg -pr")Proxy port.
"""

USAGE = HELP.split("\n\n")[0] + "\n"

INTERNAL_ERROR = "ERROR: Internal Error.\n"
CONNECTION_ERROR = "ERROR: Cannot connect to internal service/daemon.\n"
TOKEN_MANDATORY = "ERROR: -token is mandatory for --action=reg\n"
PROXY_INCORRECT = "ERROR: Proxy format is incorrect."

LOG_LINE = re.compile(
    r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} MainProcess MainThread \S+ \S+\(\) at \d+ "
    r"(DEBUG   |INFO    |WARNING |ERROR   ) ")


class MachineTest(unittest.TestCase):
    def setUp(self):
        self.m = Machine()
        self.addCleanup(self.m.close)

    def assertRun(self, result, status, out=None, err=""):
        context = "stdout=%r stderr=%r" % (result.out, result.err)
        self.assertTrue(result.fips_lines_printed, context)
        self.assertEqual(result.status, status, context)
        if out is not None:
            self.assertEqual(result.out, out, context)
        if err is not None:
            self.assertEqual(result.err, err, context)

    def assertNoSecret(self, *secrets):
        places = {"front-end log": self.m.ui_log_text()}
        for name, text in places.items():
            for secret in secrets:
                self.assertNotIn(secret, text, "secret found in the %s" % name)


class CommandLine(MachineTest):
    def test_help_prints_on_stdout_and_sets_up_files_and_log(self):
        for flag in ("-h", "--help", "--he"):
            self.assertRun(self.m.run(flag), 0, out=HELP)
        # Every run, even a help run, writes a front-end log with the banner.
        log = self.m.ui_log_text()
        self.assertIn("Started the cli main thread.", log)
        self.assertIn("Client version=2.0.4", log)
        self.assertIn(" INFO     FIPS provider=none\n", log)
        self.assertIn("log_starting_header() at", log)
        for line in log.splitlines():
            self.assertRegex(line, LOG_LINE)
        # The library load created client.cfg with its defaults.
        self.assertEqual(self.m.read(self.m.client_cfg),
                         "[CONFIG]\nworker_count = 3\ndebug_log = False\n"
                         "metadata_thread = 30\ndata_thread = 30\n\n")

    def test_parser_refusals(self):
        cases = [
            ([], "the following arguments are required: --action"),
            (["--action", "x"],
             "argument --action: invalid choice: 'x' (choose from 'reg', 'info')"),
            (["--action", "reg", "-pr", "yes"],
             "argument -pr: invalid choice: 'yes' (choose from 'True', 'False')"),
            (["--action", "reg", "-token"], "argument -token: expected one argument"),
            (["--action", "reg", "-p", "x"],
             "ambiguous option: -p could match -pr, -pur, -ppa, -pip, -ppo"),
            (["--action", "info", "extra", "-zz"], "unrecognized arguments: extra -zz"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                self.assertRun(self.m.run(*args), 2, out="",
                               err=USAGE + "QuillonCLI: error: " + reason + "\n")

    def test_usage_follows_program_name_and_terminal_width(self):
        result = self.m.run(env={"COLUMNS": "200"}, argv0="/some/where/qcli")
        self.assertEqual(result.status, 2)
        self.assertTrue(result.err.startswith(
            "usage: qcli [-h] --action {reg,info} [-token CLIENT_TOKEN] [-pr {True,False}] "
            "[-pur CLIENT_PROXY_USERNAME]"), result.err)
        self.assertEqual(len(result.err.splitlines()), 2)


class Info(MachineTest):
    DETAILS = {"client_secret_id": "cid-1", "client_name": "Laptop", "is_proxy_enabled": True,
               "proxy_ip": "10.0.0.1", "proxy_port": "3128", "proxy_username": "pu",
               "is_connected": True}

    def info_with(self, status, body):
        self.m.start_service(script={"GET /info": {"status": status, "body": body}})
        return self.m.run("--action", "info")

    def test_answers(self):
        details_out = ("Client_details:\n  client_secret_id: cid-1\n  client_name: Laptop\n"
                       "  connected: True\nProxy_enabled: True\n    proxy_ip: 10.0.0.1\n"
                       "    proxy_port: 3128\n    proxy_username: pu\nClient_version: 2.0.4\n")
        no_proxy = dict(self.DETAILS, is_proxy_enabled=False)
        del no_proxy["is_connected"]
        no_proxy_out = ("Client_details:\n  client_secret_id: cid-1\n  client_name: Laptop\n"
                        "  connected: False\nProxy_enabled: False\n    proxy_ip: --\n"
                        "    proxy_port: --\n    proxy_username: --\nClient_version: 2.0.4\n")
        short = "client_details: --\nclient_version: 2.0.4\n"
        cases = [
            ("details", 200, {"data": {"client_version": "2.0.4", "client_details": self.DETAILS}},
             0, details_out),
            ("no proxy", 200, {"data": {"client_version": "2.0.4", "client_details": no_proxy}},
             0, no_proxy_out),
            ("no details", 200, {"data": {"client_version": "2.0.4"}}, 0, short),
            ("null details", 200, {"data": {"client_version": "2.0.4", "client_details": None}},
             0, short),
            ("empty details", 200, {"data": {"client_version": "2.0.4", "client_details": {}}},
             0, short),
            ("no version", 200, {"data": {}}, 0, "client_details: --\nclient_version: \n"),
            ("no data", 200, {"status": "success"}, 1, INTERNAL_ERROR),
            ("data a list", 200, {"data": ["x"]}, 1, INTERNAL_ERROR),
            ("answer a list", 200, ["data"], 1, INTERNAL_ERROR),
            ("details a text", 200, {"data": {"client_details": "abc"}}, 1, INTERNAL_ERROR),
            ("status 500", 500, {"data": {"client_version": "2.0.4"}}, 1, INTERNAL_ERROR),
            ("not JSON", 200, "<html>oops</html>", 1, INTERNAL_ERROR),
            ("nested too deeply", 200,
             '{"data": ' + "[" * 200000 + "]" * 200000 + "}", 1, INTERNAL_ERROR),
        ]
        for name, status, body, exit_status, out in cases:
            with self.subTest(name):
                text = body if isinstance(body, str) else json.dumps(body)
                self.assertRun(self.info_with(status, text), exit_status, out=out)
                self.m.stop_service()

    def test_info_ignores_token_and_proxy_options(self):
        self.m.start_service(script={"GET /info": {"status": 200, "body": json.dumps(
            {"data": {"client_version": "2.0.4"}})}})
        result = self.m.run("--action", "info", "-token", "x", "-pr", "True", "-ppo", "bad")
        self.assertRun(result, 0, out="client_details: --\nclient_version: 2.0.4\n")
        (request,) = self.m.requests()
        self.assertEqual((request["verb"], request["path"]), ("GET", "/info"))
        self.assertEqual(request["fields"], [])

    def test_failure_details_reach_the_log(self):
        self.assertRun(self.info_with(503, "{}"), 1, out=INTERNAL_ERROR)
        log = self.m.ui_log_text()
        self.assertIn("Internal exception.", log)
        self.assertIn("Client status code not 200.Status code=503", log)


class ServiceDown(MachineTest):
    def test_info_reports_the_connection_failure(self):
        self.m.write_internal()  # a port nobody listens on
        self.assertRun(self.m.run("--action", "info"), 1, out=CONNECTION_ERROR)

    def test_registration_without_protection_fails_before_sending(self):
        # This platform protects nothing, so the form cannot be built and the
        # program never reaches the (absent) local service. The development
        # builds with protection report the connection failure instead
        # (test_registration_road).
        self.m.write_internal()
        self.assertRun(self.m.run("--action", "reg", "-token", "t"), 1, out=INTERNAL_ERROR)
        self.assertIn("this platform offers no protection", self.m.ui_log_text())


class LocalServiceStop(MachineTest):
    # Below the workers' read time-out (5 s): a stop that waited for one, or
    # for an accept loop that never started, shows here.
    BOUND = 4

    def assertStopsAtOnce(self):
        self.m.service.send_signal(signal.SIGTERM)
        try:
            status = self.m.service.wait(timeout=self.BOUND)
        except subprocess.TimeoutExpired:
            self.fail("the local service still runs %d s after SIGTERM" % self.BOUND)
        self.assertEqual(status, 0)
        self.m.stop_service()  # collects its output

    def test_stops_at_once_with_a_silent_client_connected(self):
        # A client that connected and sent nothing holds a worker in its read
        # until the read time-out: the stop must end that read.
        self.m.start_service()
        address = ("127.0.0.1", self.m.port)
        with socket.create_connection(address, timeout=10):
            # Connections are accepted in order: once a later one is
            # answered, the silent one is in a worker's hands.
            with socket.create_connection(address, timeout=10) as later:
                later.sendall(b"GET /info HTTP/1.1\r\nHost: localhost\r\n\r\n")
                while later.recv(4096):
                    pass
            self.assertStopsAtOnce()

    def test_stops_at_once_when_signalled_as_it_starts(self):
        # The signal comes as the accept loops start, or before they do.
        for _ in range(5):
            self.m.start_service()
            self.assertStopsAtOnce()


class Registration(MachineTest):
    def test_token_is_mandatory_and_nothing_is_sent(self):
        self.m.start_service()
        for args in (["--action", "reg"], ["--action", "reg", "-token", ""],
                     ["--action", "reg", "-token="]):
            with self.subTest(args=args):
                self.assertRun(self.m.run(*args), 1, out=TOKEN_MANDATORY)
        self.assertEqual(self.m.requests(), [])
        self.assertIn("Token is mandatory for registration", self.m.ui_log_text())

    def test_proxy_settings_rejected(self):
        self.m.start_service()
        base = ["--action", "reg", "-token", "t", "-pr", "True"]
        full = {"-pip": "10.0.0.1", "-ppo": "3128", "-pur": "u", "-ppa": "Pw-Secret-1"}
        port_reason = "Proxy port should be a positive number between 0 and 65535"
        cases = [
            ({"-ppa": None}, "All proxy info required if -pr=True"),
            ({"-pip": ""}, "All proxy info required if -pr=True"),
            ({"-ppo": "65536"}, port_reason),
            ({"-ppo": "-1"}, port_reason),
            ({"-ppo": "3a"}, port_reason),
            ({"-ppo": "\u0663"}, port_reason),  # a non-ASCII digit
            ({"-pip": "10.0.0.1/x"}, "Invalid port in proxy url."),
            ({"-pip": "10.0.0.1:3128/x"}, "Invalid format, path detected in proxy url."),
            ({"-pip": "h:1?q"}, "Invalid format, query detected in proxy url."),
            ({"-ppa": "Pw-Secret-1/x"},
             "Invalid port in proxy url.Port must be a number between 0 and 65535."),
        ]
        for change, reason in cases:
            with self.subTest(change=change):
                options = dict(full, **change)
                args = list(base)
                for name, value in options.items():
                    if value is not None:
                        args += [name, value]
                self.assertRun(self.m.run(*args), 1, out=PROXY_INCORRECT + reason + "\n")
        self.assertEqual(self.m.requests(), [])
        self.assertIn("Error while parsing proxy url", self.m.ui_log_text())
        self.assertNoSecret("Pw-Secret-1")

    def test_accepted_proxy_settings_print_nothing_of_their_own(self):
        # Ports 0 and 0080 pass the checks; what follows is the registration's
        # own answer (or, without protection, its internal error), and nothing
        # about the proxy.
        self.m.start_service(script={"POST /client": {"status": 200, "body": json.dumps(
            {"status": "success", "msg": "Client registered successfully."})}})
        for port in ("0", "0080", "[::1]"):
            ip, p = (port, "8080") if port.startswith("[") else ("10.0.0.1", port)
            result = self.m.run("--action", "reg", "-token", "t", "-pr", "True", "-pip", ip,
                                "-ppo", p, "-pur", "u", "-ppa", "Pw-Secret-2")
            self.assertNotIn("Proxy", result.out)
            self.assertIn(result.out, ("Client registered successfully.\n", INTERNAL_ERROR))
        self.assertNoSecret("Pw-Secret-2")


class Configuration(MachineTest):
    def test_port_that_is_not_a_number_is_an_internal_error(self):
        # The failure escapes the commands: it is logged, reported, and the
        # program ends with status 1 so that no caller takes it for success.
        self.m.write_internal(port="50x1")
        result = self.m.run("--action", "info")
        self.assertRun(result, 1, out=INTERNAL_ERROR)
        self.assertIn("Error while running cli main", self.m.ui_log_text())

    def test_internal_file_without_sections_ends_with_status_1(self):
        os.makedirs(self.m.data)
        with open(self.m.internal_file, "w") as f:
            f.write("# nothing here\n\n")
        result = self.m.run("--action", "info")
        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, "")
        path = os.path.normpath(self.m.internal_file)
        self.assertIn("No section found in config file=%s.Exiting." % path, result.err)
        self.assertEqual(self.m.read(self.m.internal_file), "# nothing here\n\n")

    def test_client_cfg_is_healed_and_its_warnings_are_bare_on_stderr(self):
        self.m.write_client_cfg("[CONFIG]\nworker_count = 0\ndebug_log = True\n")
        self.m.write_internal()  # nobody listens there
        result = self.m.run("--action", "info")
        self.assertRun(result, 1, out=CONNECTION_ERROR, err=None)
        self.assertIn("Resetting the current value for worker_count as its not configured "
                      "correctly.\n", result.err)
        self.assertIn("key=metadata_thread not found in config file=", result.err)
        self.assertNotRegex(result.err, LOG_LINE)
        self.assertEqual(self.m.read(self.m.client_cfg),
                         "[CONFIG]\nworker_count = 3\ndebug_log = True\n"
                         "metadata_thread = 30\ndata_thread = 30\n\n")
        # debug_log = True switches the front-end log to DEBUG.
        self.assertIn(" DEBUG    ", self.m.ui_log_text())

    def test_damaged_files_never_crash_the_program(self):
        contents = [b"", b"\x00\x01\x02binary\xff\xfe", b"[INTERNAL]\nport = 1\nport = 2\n",
                    b"port = 1\n", b"[INTERNAL]\n" + b"x" * (4 << 20)]
        for content in contents:
            with self.subTest(content=content[:20]):
                os.makedirs(self.m.data, exist_ok=True)
                with open(self.m.internal_file, "wb") as f:
                    f.write(content)
                result = self.m.run("--action", "info")
                self.assertIn(result.status, (0, 1))
                self.assertNotIn("start-up failed", result.err)

    def test_internal_file_is_created_with_a_fresh_token(self):
        self.m.run("--action", "info")
        text = self.m.read(self.m.internal_file)
        self.assertRegex(text, r"^\[INTERNAL\]\nport = 5001\ntoken = [A-Za-z0-9_-]{43}=\n"
                               r"show_fd_access = True\n\n$")
        token = text.split("token = ")[1].split("\n")[0]
        self.assertNoSecret(token)


class FileModes(MachineTest):
    """What the program creates has the modes the README's files table gives,
    whatever the umask it inherits; a file it replaces keeps its mode."""

    def modes(self):
        """(path below the machine's root, mode) of everything the program
        made in the home and working folders."""
        found = {}
        for top in (self.m.home, self.m.cwd):
            for folder, dirs, files in os.walk(top):
                for name in dirs + files:
                    path = os.path.join(folder, name)
                    found[os.path.relpath(path, self.m.root)] = os.lstat(path).st_mode
        return found

    def test_umask_000_leaves_nothing_writable_by_others(self):
        # No internal file: the program makes it, with the data folder.
        self.assertTrue(self.m.run("--action", "info", umask=0).fips_lines_printed)
        modes = self.modes()
        kinds = {}
        for path, mode in modes.items():
            kind = "folder" if stat.S_ISDIR(mode) else "file"
            kinds.setdefault(kind, []).append(path)
            with self.subTest(path=path):
                self.assertTrue(stat.S_ISDIR(mode) or stat.S_ISREG(mode), oct(mode))
                self.assertEqual(oct(stat.S_IMODE(mode)), oct(0o755 if kind == "folder" else 0o644))
        made = set(modes)
        for path in ("work/Nimbrel", "work/Nimbrel/Quillon", "work/Nimbrel/Quillon/logs",
                     "work/Nimbrel/Quillon/internal", "work/Nimbrel/Quillon/client.cfg",
                     "home/.Quillon", "home/.Quillon/UI"):
            self.assertIn(path, made)
        self.assertTrue(any(p.startswith("home/.Quillon/UI/ui_") for p in made), made)

    def test_a_healed_file_keeps_the_mode_it_had(self):
        self.m.write_internal()
        self.m.write_client_cfg("[CONFIG]\nworker_count = many\n")
        for path, mode in ((self.m.client_cfg, 0o600), (self.m.internal_file, 0o640)):
            os.chmod(path, mode)
        before = self.m.read(self.m.client_cfg)
        self.m.run("--action", "info", umask=0)
        self.assertNotEqual(self.m.read(self.m.client_cfg), before)
        self.assertEqual(oct(stat.S_IMODE(os.stat(self.m.client_cfg).st_mode)), oct(0o600))
        self.assertEqual(oct(stat.S_IMODE(os.stat(self.m.internal_file).st_mode)), oct(0o640))


class ProcessProtection(MachineTest):
    def test_a_running_program_cannot_be_dumped(self):
        """While it waits on a local service that took the connection and
        never answers, the program is not dumpable: the kernel then gives its
        /proc files to root instead of the program's user, and the user's
        other processes cannot read its memory or environment."""
        self.m.write_internal()
        holder = self.m.port_holder
        holder.listen(1)
        holder.settimeout(RUN_TIMEOUT)
        # As root, the program runs as an ordinary user, so that the owner
        # of its /proc files tells the two cases apart: a copy of it, as the
        # user may not reach the folder it lies in.
        user, program = {}, self.m.cli
        if os.geteuid() == 0:
            user = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
            program = os.path.join(self.m.root, os.path.basename(self.m.cli))
            shutil.copy(self.m.cli, program)
            for folder, dirs, files in os.walk(self.m.root):
                for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                    os.chown(name, NOBODY, NOBODY)
        proc = subprocess.Popen([program, "--action", "info"], cwd=self.m.cwd,
                                env=self.m.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **user)
        conn = None
        try:
            conn, _ = holder.accept()  # the program is past its start-up
            owner = os.stat("/proc/%d/status" % proc.pid).st_uid
            self.assertEqual(owner, 0, "the program's /proc files belong to its user")
        finally:
            proc.kill()
            proc.wait()
            if conn is not None:
                conn.close()
        check_ended_by_itself(proc, sent=(signal.SIGKILL,))


if __name__ == "__main__":
    unittest.main()
