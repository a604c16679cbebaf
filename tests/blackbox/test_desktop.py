"""The desktop application end to end: QuillonClient's development build on
the win32 stand-in platform shows the development local service's desktop
page in the real engine (WebKitGTK, on the display xvfb-run gives the test).
The page calls all five operations of the page bridge and reports what came
back to the service as a request of its own (a form of protected values with
the internal token), which the service's record file shows."""

import hashlib
import os
import signal
import subprocess
import time
import unittest

from harness import Machine, UnsentSignal, check_ended_by_itself

CLIENT = os.environ.get("QUILLON_CLIENT", "")
REPORT_PATH = "/desktop/results"
WAIT = 90

# An OpenSSL configuration that, if a program loaded it, would make every
# algorithm fetch ask for a provider that does not exist.
PLANTED_OPENSSL_CNF = """openssl_conf = planted_init
[planted_init]
alg_section = planted_algorithms
[planted_algorithms]
default_properties = provider=planted
"""


def digest(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def variant_client(variant):
    folder = os.path.dirname(CLIENT)
    return os.path.join(folder, "QuillonClient-dev-%s-standin" % variant)


class Desktop(unittest.TestCase):
    def setUp(self):
        self.m = Machine("win32")
        self.addCleanup(self.m.close)
        self.client = variant_client("win32")
        self.windows = []
        self.addCleanup(self.stop_windows)

    # --- processes -----------------------------------------------------------

    def start_window(self, env=None):
        # Its own process group: the engine's helper processes go with it.
        proc = subprocess.Popen([self.client], cwd=self.m.cwd, env=self.m.env(env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        self.windows.append(proc)
        return proc

    def stop_windows(self):
        ended_early = []
        for proc in self.windows:
            sent = ()
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                sent = (signal.SIGTERM, signal.SIGKILL)
            try:
                proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
            try:
                check_ended_by_itself(proc, sent=sent, what="the window")
            except UnsentSignal as failure:
                ended_early.append(failure)
        if ended_early:
            raise ended_early[0]

    def wait_report(self, window):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                reports = [r for r in self.m.requests() if r["path"] == REPORT_PATH]
            except ValueError:  # a line being written
                reports = []
            if reports:
                return reports[0]
            if window.poll() is not None:
                check_ended_by_itself(window, what="the window")
                self.fail("the window ended: %r" % (window.communicate(),))
            time.sleep(0.1)
        self.fail("the desktop page did not report within %d s" % WAIT)

    def error_lines(self):
        return [line for line in self.m.ui_log_text().splitlines() if " ERROR " in line]

    # --- tests ---------------------------------------------------------------

    def test_page_calls_all_five_operations(self):
        # The window starts OpenSSL without its configuration, as every
        # program of the client does: a file named by OPENSSL_CONF changes
        # nothing.
        planted = os.path.join(self.m.root, "openssl.cnf")
        with open(planted, "w") as f:
            f.write(PLANTED_OPENSSL_CNF)
        self.m.start_service()
        report = self.wait_report(self.start_window({"OPENSSL_CONF": planted}))
        self.assertEqual(report["fields"], ["encrypt_data", "can_show_full_disk_prompt",
                                            "open_full_disk_system_pref",
                                            "mark_dont_show_full_disk", "token"])
        self.assertEqual(report["values"], {
            # The service opened the page's protected 42 with decrypt_data.
            "encrypt_data": "42",
            "can_show_full_disk_prompt": "false",
            "open_full_disk_system_pref": "null",
            "mark_dont_show_full_disk": "null",
            "token": digest(self.m.token)})
        (patch,) = [r for r in self.m.requests() if r["path"] == "/config"]
        self.assertEqual(patch["values"]["value"], "False")
        self.assertIn("show_fd_access = False", self.m.read(self.m.internal_file))
        self.assertEqual(self.error_lines(), [])
        log = self.m.ui_log_text()
        self.assertIn("Started the rendering.", log)

    def test_failed_mark_gives_the_page_no_result_and_one_error_entry(self):
        self.m.start_service(script={"PATCH /config": {"status": 500, "body": "{}"}})
        report = self.wait_report(self.start_window())
        self.assertEqual(report["values"]["mark_dont_show_full_disk"], "no result")
        self.assertEqual(report["values"]["open_full_disk_system_pref"], "null")
        errors = self.error_lines()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("Operation=mark_dont_show_full_disk", errors[0])
        self.assertIn("Error while updating the full disk access flag.Resp=<Response [500]>",
                      self.m.ui_log_text())
        self.assertIn("show_fd_access = True", self.m.read(self.m.internal_file))

    def test_second_instance_of_the_same_user_ends_with_status_1(self):
        self.m.write_client_cfg("[CONFIG]\ndebug_log = True\n\n")
        self.m.start_service()
        first = self.start_window()
        self.wait_report(first)
        second = self.start_window()
        out, err = second.communicate(timeout=WAIT)
        check_ended_by_itself(second, what="the second window")
        self.assertEqual(second.returncode, 1, (out, err))
        self.assertIn("One instance is already running.Closing this instance.",
                      self.m.ui_log_text())
        self.assertIsNone(first.poll(), "the first window must stay")
        self.assertTrue(os.path.exists(os.path.join(self.m.home, ".Quillon", "ui.lock")))


if __name__ == "__main__":
    unittest.main()
