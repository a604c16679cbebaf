"""QuillonClient.exe's window under Wine, on a display of its own (Xvfb),
driven by a stand-in WebView2 engine: no WebView2 Runtime can be had here,
so the test copies the program's folder and puts the stand-in
(tests/ui/webview2_standin) over WebView2Loader.dll in the copy. The window
code is the product's own; the stand-in offers the loader's entry point and
the engine's objects, plays the page's side from a script (what the window's
injected script would post: {"id", "request"} messages; navigations; new
windows; the user closing the window) and writes a transcript of every call
the window made on it and every answer it posted.

The five operations answer as on Linux (tests/blackbox/test_desktop.py):
encrypt_data through Wine's real DPAPI (the development local service,
built for Windows, opens the value), get_token from the internal file,
can_show_full_disk_prompt false, open_full_disk_system_pref null,
mark_dont_show_full_disk against the local service. A message from another
origin, navigations of the main frame or of a frame to another origin, and
new windows are refused; the window's title and client area are read from
outside by quillon_window_query (tests/ui/window_query_win.cpp); closing
ends the program with 0; the single-instance lock holds a second instance
off and is free again once the first has ended. An engine that fails later,
in its completion handlers, is told in the dialog that the runtime is needed
(pressed by quillon_dialog_presser, QUILLON_DIALOG_PRESSER) and status 1.

Runs QuillonClient.exe (QUILLON_CLIENT), the local service
(QUILLON_LOCAL_SERVICE), the stand-in (QUILLON_WEBVIEW2_STANDIN), the
query (QUILLON_WINDOW_QUERY) and the writer of the bridge script
(QUILLON_BRIDGE_SCRIPT) through the Wine loader named by QUILLON_WINE,
in a Wine prefix of this test's own (BUILD/wine-prefix-window), its server
stopped at the end."""

import getpass
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from cloud_peers import stop_process
from test_windows_client import WINESERVER, Display, base_env, front_end_log
from test_windows_registration import RUN_TIMEOUT, WINE, free_port, win_path

CLIENT = os.environ.get("QUILLON_CLIENT", "")
LOCAL_SERVICE = os.environ.get("QUILLON_LOCAL_SERVICE", "")
STANDIN = os.environ.get("QUILLON_WEBVIEW2_STANDIN", "")
QUERY = os.environ.get("QUILLON_WINDOW_QUERY", "")
PRESSER = os.environ.get("QUILLON_DIALOG_PRESSER", "")
BRIDGE_SCRIPT = os.environ.get("QUILLON_BRIDGE_SCRIPT", "")
TITLE = "Quillon Download Client"
OPERATIONS = ["encrypt_data", "get_token", "can_show_full_disk_prompt",
              "open_full_disk_system_pref", "mark_dont_show_full_disk"]
WAIT = 90
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
         "stderr": subprocess.DEVNULL}


class Run:
    """One run of the program in the test's copy of its folder: its script,
    its transcript, its process."""

    def __init__(self, case, name, steps, engine=None, extra_env=None):
        self.case = case
        self.script = os.path.join(case.root, name + "-script.json")
        self.transcript = os.path.join(case.root, name + "-transcript.jsonl")
        with open(self.script, "w", encoding="utf-8") as f:
            json.dump(dict(engine or {}, steps=steps), f)
        env = dict(case.env,
                   QUILLON_WEBVIEW2_STANDIN_SCRIPT=win_path(self.script),
                   QUILLON_WEBVIEW2_STANDIN_TRANSCRIPT=win_path(self.transcript),
                   **(extra_env or {}))
        self.proc = subprocess.Popen([WINE, case.program], cwd=case.root, env=env, **QUIET)
        case.addCleanup(self.stop)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def wait(self):
        """The program's status, once it has ended by itself."""
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.case.fail("the program did not end: %r" % self.lines()[-5:])

    def lines(self):
        if not os.path.exists(self.transcript):
            return []
        with open(self.transcript, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_for(self, what, seconds=WAIT):
        """The transcript once what(lines) holds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            lines = self.lines()
            if what(lines):
                return lines
            if self.proc.poll() is not None:
                self.case.fail("the program ended (%d): %r" % (self.proc.returncode, lines[-5:]))
            time.sleep(0.1)
        self.case.fail("not in the transcript within %d s: %r" % (seconds, self.lines()[-5:]))

    def wait_answers(self, count):
        return self.wait_for(lambda lines: len(events(lines, "answer")) >= count)


def events(lines, name):
    return [line for line in lines if line.get("event") == name]


def calls(lines, name):
    return [line for line in lines if line.get("call") == name]


def answers_by_id(lines):
    return {line["json"].get("id"): line["json"] for line in events(lines, "answer")}


class WindowOnStandin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name, value in (("QUILLON_CLIENT", CLIENT), ("QUILLON_WINE", WINE),
                            ("QUILLON_LOCAL_SERVICE", LOCAL_SERVICE),
                            ("QUILLON_WEBVIEW2_STANDIN", STANDIN),
                            ("QUILLON_WINDOW_QUERY", QUERY),
                            ("QUILLON_BRIDGE_SCRIPT", BRIDGE_SCRIPT),
                            ("QUILLON_DIALOG_PRESSER", PRESSER)):
            if not value:
                raise AssertionError(name + " is not set")
        cls.display = Display()
        cls.prefix = os.path.join(os.path.dirname(os.path.dirname(CLIENT)), "wine-prefix-window")
        cls.env = base_env(cls.prefix, {"DISPLAY": cls.display.name, "WINEARCH": "win64"})
        os.makedirs(cls.prefix, exist_ok=True)
        try:
            # A persistent server and Wine's helper processes first, their
            # output detached: none may inherit a test's streams.
            subprocess.run([WINESERVER, "-p"], env=cls.env, timeout=60, check=True, **QUIET)
            subprocess.run([WINE, "wineboot", "--init"], env=cls.env, timeout=600, check=True,
                           **QUIET)
        except BaseException:
            cls.tearDownClass()
            raise
        drive_c = os.path.join(cls.prefix, "drive_c")
        cls.company = os.path.join(drive_c, "ProgramData", "Nimbrel")
        cls.data = os.path.join(cls.company, "Quillon")
        cls.ui_folder = os.path.join(drive_c, "users", getpass.getuser(), ".Quillon")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=cls.env, timeout=60, **QUIET)
        cls.display.close()

    def setUp(self):
        self.forget_machine_state()
        self.addCleanup(self.forget_machine_state)
        self.root = tempfile.mkdtemp(prefix="quillon-winwindow-")
        self.addCleanup(shutil.rmtree, self.root, True)
        # The test's copy of the program's folder, the stand-in as its loader.
        folder = os.path.join(self.root, "program")
        os.makedirs(folder)
        for name in ("QuillonClient.exe", "fips.dll", "fipsmodule.cnf"):
            shutil.copy(os.path.join(os.path.dirname(CLIENT), name), folder)
        shutil.copy(STANDIN, os.path.join(folder, "WebView2Loader.dll"))
        self.program = os.path.join(folder, "QuillonClient.exe")
        self.port = free_port()
        self.origin = "http://localhost:%d" % self.port
        self.foreign = "http://127.0.0.1:%d" % self.port
        self.token = "tok-" + os.urandom(12).hex()
        os.makedirs(self.data)
        with open(os.path.join(self.data, "internal"), "w", newline="\r\n") as f:
            f.write("[INTERNAL]\nport = %d\ntoken = %s\nshow_fd_access = True\n\n"
                    % (self.port, self.token))
        with open(os.path.join(self.data, "client.cfg"), "w", newline="\r\n") as f:
            f.write("[CONFIG]\ndebug_log = True\n\n")
        self.record = os.path.join(self.root, "requests.jsonl")
        self.service = None
        self.addCleanup(self.stop_service)

    def forget_machine_state(self):
        shutil.rmtree(self.company, ignore_errors=True)
        shutil.rmtree(self.ui_folder, ignore_errors=True)

    # --- the development local service, built for Windows ----------------------

    def start_service(self, script=None):
        cmd = [WINE, LOCAL_SERVICE, "--record", win_path(self.record), "--no-cloud"]
        if script is not None:
            script_file = os.path.join(self.root, "service-script.json")
            with open(script_file, "w", encoding="utf-8") as f:
                json.dump(script, f)
            cmd += ["--script", win_path(script_file)]
        self.service = subprocess.Popen(cmd, cwd=self.root, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        # Its first lines may say what it made of the configuration.
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in self.service.stdout],
                         daemon=True).start()
        deadline = time.monotonic() + RUN_TIMEOUT
        said = ""
        while "listening on" not in said:
            try:
                said += lines.get(timeout=max(0.1, deadline - time.monotonic())).decode(
                    "utf-8", "replace")
            except queue.Empty:
                self.fail("the local service did not start: %r" % said)

    def stop_service(self):
        if self.service is None:
            return
        # SIGINT, which Wine passes on to the program as Ctrl+C.
        stop_process(self.service, timeout=20, sig=signal.SIGINT)
        self.service.stdout.close()
        self.service = None

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def opened_by_service(self, sealed):
        """What the local service opens of a protected value (DPAPI): posted
        to it as a form field, as the desktop page reports."""
        body = urllib.parse.urlencode({"encrypt_data": sealed}).encode()
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/desktop/results" % self.port, body,
                                   timeout=RUN_TIMEOUT).read()
        except urllib.error.HTTPError as refused:
            # Without the token it refuses the report; its record holds
            # what it opened all the same.
            self.assertEqual(refused.code, 403)
        (report,) = [r for r in self.requests() if r["path"] == "/desktop/results"]
        return report["values"]["encrypt_data"]

    # --- helpers ---------------------------------------------------------------

    def log(self):
        return front_end_log(self.prefix)

    def error_lines(self):
        return [line for line in self.log().splitlines() if " ERROR " in line]

    def release_file(self, name):
        path = os.path.join(self.root, name)
        return path, win_path(path)

    def query_window(self):
        proc = subprocess.run([WINE, QUERY, str(WAIT)], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=WAIT + 30)
        out = proc.stdout.decode("utf-8", "replace").replace("\r", "")
        self.assertEqual(proc.returncode, 0, "no window of the program: %r" % out)
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def assert_engine_used_as_documented(self, lines):
        """Nothing the stand-in lacks, nothing from another thread, no
        handler of the window failing, the script played as written."""
        self.assertEqual([l for l in lines if l.get("answer") in ("E_NOTIMPL",
                                                                  "RPC_E_WRONG_THREAD")], [])
        for trouble in ("wait ran out", "handler failed", "bad step", "stand-in failure",
                        "unknown step", "no script", "bad script"):
            self.assertEqual(events(lines, trouble), [], trouble)

    # --- tests -----------------------------------------------------------------

    def test_page_bridge_answers_and_everything_foreign_is_refused(self):
        self.start_service()
        release, release_win = self.release_file("release")
        own_frame = self.origin + "/frame"
        steps = [{"call": name, "args": [42] if name == "encrypt_data" else []}
                 for name in OPERATIONS]
        steps += [
            {"await_replies": 5, "seconds": WAIT},
            # ids 6 and 7: the same calls from a document of another origin
            {"call": "get_token", "source": self.foreign + "/"},
            {"call": "mark_dont_show_full_disk", "source": self.foreign + "/"},
            {"post": "{oops"},
            {"post": json.dumps({"id": 99, "request": "{\"operation\": 1}"})},
            {"await_replies": 9, "seconds": WAIT},
            {"navigate": self.foreign + "/page"},
            {"navigate": self.foreign + "/frame", "frame": True},
            {"navigate": "HTTP://LOCALHOST:%d/upper" % self.port},
            {"navigate": own_frame, "frame": True},
            {"navigate": "about:blank", "frame": True},
            {"new_window": self.foreign + "/popup"},
            {"new_window": self.origin + "/own-popup"},
            # id 8: the main frame still shows the window's own page
            {"call": "get_token"},
            {"await_replies": 10, "seconds": WAIT},
            {"await_file": release_win, "seconds": WAIT},
            {"close": True},
        ]
        # Variables through which the loader would take another browser, its
        # command line (a debugging port, say) and data folder: the window
        # removes them before the loader runs.
        overrides = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--remote-debugging-port=9222",
                     "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "C:\\planted",
                     "WEBVIEW2_USER_DATA_FOLDER": "C:\\planted-data"}
        run = Run(self, "bridge", steps, extra_env=overrides)
        shown = self.query_window()
        lines = run.wait_answers(10)
        open(release, "w").close()
        self.assertEqual(run.wait(), 0)
        lines = run.lines()
        self.assert_engine_used_as_documented(lines)

        # The window as the user sees it.
        self.assertEqual(shown, {"title": TITLE, "client": "800x600", "resizable": "no"})
        (environment,) = calls(lines, "CreateCoreWebView2EnvironmentWithOptions")
        self.assertIsNone(environment["browser_folder"])
        self.assertFalse(environment["options"])
        self.assertEqual(environment["overrides"], {})
        self.assertTrue(environment["user_data_folder"].lower().endswith(
            "\\appdata\\local\\nimbrel\\quillon\\webview2"), environment)
        (controller,) = calls(lines, "ICoreWebView2Environment::CreateCoreWebView2Controller")
        self.assertEqual(controller["parent_title"], TITLE)
        bounds = calls(lines, "ICoreWebView2Controller::put_Bounds")
        self.assertEqual(bounds[0]["bounds"], [0, 0, 800, 600])
        settings = {l["call"].split("::put_")[1]: l["value"] for l in lines
                    if l.get("call", "").startswith("ICoreWebView2Settings::put_")}
        self.assertEqual(settings, {"AreDevToolsEnabled": False,
                                    "AreDefaultContextMenusEnabled": False,
                                    "IsWebMessageEnabled": True})

        # The script goes in before the page loads, and runs in it.
        names = [l.get("call") for l in lines]
        (script,) = calls(lines, "ICoreWebView2::AddScriptToExecuteOnDocumentCreated")
        (navigate,) = calls(lines, "ICoreWebView2::Navigate")
        self.assertLess(names.index(script["call"]), names.index(navigate["call"]))
        self.assertEqual(navigate["uri"], self.origin)
        self.assertEqual(events(lines, "document")[0], dict(events(lines, "document")[0],
                                                            uri=self.origin, scripts_run=1))
        self.check_injected_script(script["script"])

        # The five operations, as on Linux.
        by_id = answers_by_id(lines)
        self.assertEqual([by_id[i]["ok"] for i in range(1, 6)], [True] * 5, by_id)
        self.assertEqual(self.opened_by_service(by_id[1]["value"]), "42")
        self.assertEqual(by_id[2]["value"], self.token)
        self.assertIs(by_id[3]["value"], False)
        self.assertEqual([by_id[4], by_id[5]], [{"id": 4, "ok": True, "value": None},
                                                {"id": 5, "ok": True, "value": None}])
        patches = [r for r in self.requests() if r["path"] == "/config"]
        self.assertEqual(len(patches), 1, patches)
        self.assertEqual(patches[0]["values"]["value"], "False")
        with open(os.path.join(self.data, "internal"), encoding="utf-8") as f:
            self.assertIn("show_fd_access = False", f.read())

        # Another origin's calls: no result, and the operation never ran (the
        # one PATCH above is the own page's).
        self.assertEqual([by_id[6], by_id[7]], [{"id": 6, "ok": False}, {"id": 7, "ok": False}])
        log = self.log()
        self.assertEqual(log.count("Refused a page bridge call from another origin.Origin="
                                   + self.foreign), 2)
        # Malformed messages: no result either, one error line each.
        self.assertEqual(by_id[None], {"id": None, "ok": False})
        self.assertEqual(by_id[99], {"id": 99, "ok": False})
        self.assertEqual(log.count("A page sent a malformed bridge request."), 2)
        self.assertEqual(len(self.error_lines()), 2, self.error_lines())

        # Navigations: another origin's cancelled, the own origin's (any case
        # of its name) and empty frames let through.
        decided = [(e["uri"], e["frame"], e["cancelled"]) for e in events(lines, "navigation")]
        self.assertEqual(decided, [
            (self.origin, False, False),
            (self.foreign + "/page", False, True),
            (self.foreign + "/frame", True, True),
            ("HTTP://LOCALHOST:%d/upper" % self.port, False, False),
            (own_frame, True, False),
            ("about:blank", True, False)])
        self.assertEqual(log.count("Refused navigation to another origin.Origin=" + self.foreign),
                         2)
        # New windows: refused, whatever their origin.
        windows = [(e["uri"], e["handled"], e["opened"]) for e in events(lines, "new window")]
        self.assertEqual(windows, [(self.foreign + "/popup", True, False),
                                   (self.origin + "/own-popup", True, False)])
        self.assertEqual(log.count("Refused to open a new window."), 2)
        self.assertEqual(by_id[8], {"id": 8, "ok": True, "value": self.token})

        # Closing: the engine closed with the window, the program ends with 0.
        self.assertEqual(len(calls(lines, "ICoreWebView2Controller::Close")), 1)
        self.assertNotIn("Error while running the desktop application", log)
        # The token never reaches the log.
        self.assertNotIn(self.token, log)
        for name in overrides:
            self.assertEqual(log.count("Ignored the environment's %s." % name), 1, name)

    def check_injected_script(self, script):
        """The injected text is the window's: the page's side of the bridge
        that the shared window code writes (quillon_bridge_script) for the
        window's own origin and the five operations, around the Windows
        window's post expression, which posts what the stand-in plays
        ({id, request} as text) through WebView2's messages and reads the
        answers it gets ({id, ok, value})."""
        post = re.search(r"\n  const post = (.*);\n  const noResult = ", script, re.S)
        self.assertIsNotNone(post, script)
        given = os.path.join(self.root, "bridge-script-in.json")
        written = os.path.join(self.root, "bridge-script-out.js")
        with open(given, "w", encoding="utf-8") as f:
            json.dump({"names": OPERATIONS, "origin": self.origin, "post": post.group(1)}, f)
        proc = subprocess.run([WINE, BRIDGE_SCRIPT, win_path(given), win_path(written)],
                              env=self.env, capture_output=True, timeout=RUN_TIMEOUT,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(written, encoding="utf-8", newline="") as f:
            self.assertEqual(script, f.read())
        self.assertIn("})(window.chrome.webview)", post.group(1))
        self.assertIn("webview.postMessage(JSON.stringify({id: id, request: request}))", script)
        self.assertIn("if (m.ok) p.resolve(m.value); else p.reject(new Error('no result'));",
                      script)

    def test_failing_operation_gives_no_result_and_one_error_line(self):
        self.start_service(script={"PATCH /config": {"status": 500, "body": "{}"}})
        run = Run(self, "failing", [
            {"call": "mark_dont_show_full_disk"},
            {"call": "open_full_disk_system_pref"},
            {"await_replies": 2, "seconds": WAIT},
            {"close": True}])
        self.assertEqual(run.wait(), 0)
        lines = run.lines()
        self.assert_engine_used_as_documented(lines)
        by_id = answers_by_id(lines)
        self.assertEqual(by_id[1], {"id": 1, "ok": False})
        self.assertEqual(by_id[2], {"id": 2, "ok": True, "value": None})
        errors = self.error_lines()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("Operation=mark_dont_show_full_disk", errors[0])
        self.assertIn("Error while updating the full disk access flag.Resp=<Response [500]>",
                      self.log())
        with open(os.path.join(self.data, "internal"), encoding="utf-8") as f:
            self.assertIn("show_fd_access = True", f.read())

    def test_one_window_at_a_time_and_the_lock_is_free_after_it(self):
        release, release_win = self.release_file("release")
        first = Run(self, "first", [{"await_file": release_win, "seconds": WAIT},
                                    {"close": True}])
        first.wait_for(lambda lines: events(lines, "document"))
        second = Run(self, "second", [{"close": True}])
        self.assertEqual(second.wait(), 1)
        self.assertIn("One instance is already running.Closing this instance.", self.log())
        # It never reached the engine.
        self.assertEqual(second.lines(), [])
        self.assertIsNone(first.proc.poll(), "the first window must stay")
        open(release, "w").close()
        self.assertEqual(first.wait(), 0)
        third = Run(self, "third", [{"close": True}])
        self.assertEqual(third.wait(), 0)
        self.assertEqual(len(calls(third.lines(), "ICoreWebView2Controller::Close")), 1)
        self.assertEqual(self.log().count("One instance is already running."), 1)


    def test_engine_that_fails_later_is_told_in_a_dialog_and_status_1(self):
        # The real loader without a runtime fails at once; the engine may
        # also fail later, in its completion handlers.
        rows = [
            ({"environment": "0x80004005"},
             "Reason=CreateCoreWebView2EnvironmentWithOptions completed with 0x80004005"),
            ({"controller": "0x8007000e"}, "Reason=CreateCoreWebView2Controller: 0x8007000e"),
        ]
        for engine, reason in rows:
            with self.subTest(engine=engine):
                self.forget_machine_state()
                os.makedirs(self.data)
                run = Run(self, "failing-" + next(iter(engine)), [], engine)
                pressed = subprocess.run([WINE, PRESSER, TITLE, str(WAIT)], env=self.env,
                                         stdin=subprocess.DEVNULL, capture_output=True,
                                         timeout=WAIT + 30)
                said = pressed.stdout.decode("utf-8", "replace").replace("\r", "")
                self.assertEqual(pressed.returncode, 0, "no dialog titled %r: %r" % (TITLE, said))
                self.assertIn("text=This program needs the Microsoft Edge WebView2 Runtime", said)
                self.assertIn("program_window=none", said)
                self.assertEqual(run.wait(), 1)
                log = self.log()
                self.assertIn("The Microsoft Edge WebView2 Runtime is not installed or cannot "
                              "start." + reason, log)
                self.assertIn("Error while running the desktop application", log)
                lines = run.lines()
                self.assertEqual(len(events(lines, next(iter(engine)) + " fails")), 1)
                self.assert_engine_used_as_documented(lines)


if __name__ == "__main__":
    unittest.main()
