"""The whole registration road with the development builds whose stand-in
platform protects values the way Windows (DPAPI) and macOS (the keychain-keyed
envelope) do: QuillonCLI sends seven protected fields, the development local
service opens each one, checks the internal token and answers; --action info
then shows the registered client."""

import hashlib
import json
import os
import tempfile
import unittest

from harness import Machine

FIELDS = ["client_token", "is_proxy_enabled", "proxy_ip", "proxy_port", "proxy_username",
          "proxy_password", "token"]


def digest(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


class RegistrationRoad:
    variant = None

    def setUp(self):
        self.m = Machine(self.variant)
        self.addCleanup(self.m.close)

    def run_ok(self, *args, status=0, timeout=60):
        result = self.m.run(*args, timeout=timeout)
        context = "stdout=%r stderr=%r" % (result.out, result.err)
        self.assertTrue(result.fips_lines_printed, context)
        self.assertEqual(result.status, status, context)
        return result

    def test_registration_with_proxy_then_info(self):
        self.m.start_service()
        result = self.run_ok("--action", "reg", "-token", "Reg-Token-7", "-pr", "True",
                             "-pip", "10.0.0.1", "-ppo", "3128", "-pur", "proxyuser",
                             "-ppa", "Pw-Secret-7")
        self.assertEqual(result.out, "Client registered successfully.\n")

        (request,) = self.m.requests()
        self.assertEqual((request["verb"], request["path"]), ("POST", "/client"))
        self.assertEqual(request["fields"], FIELDS)
        self.assertEqual(request["values"], {
            "client_token": digest("Reg-Token-7"), "is_proxy_enabled": "True",
            "proxy_ip": "10.0.0.1", "proxy_port": "3128", "proxy_username": "proxyuser",
            "proxy_password": digest("Pw-Secret-7"), "token": digest(self.m.token)})

        info = self.run_ok("--action", "info").out
        self.assertRegex(info, r"^Client_details:\n  client_secret_id: dev-[0-9a-f]{12}\n"
                               r"  client_name: dev-client\n  connected: (True|False)\n"
                               r"Proxy_enabled: True\n    proxy_ip: 10.0.0.1\n"
                               r"    proxy_port: 3128\n    proxy_username: proxyuser\n"
                               r"Client_version: 2.0.4\n$")

        log = self.m.ui_log_text()
        self.assertIn("Sending req for client reg", log)
        for secret in ("Reg-Token-7", "Pw-Secret-7", self.m.token):
            self.assertNotIn(secret, log)
            self.assertNotIn(secret, result.err)

    def test_text_outside_ascii_arrives_as_typed(self):
        self.m.start_service()
        token, user, password = "T\u00f6ken-\u4e2d\u6587-7", "J\u00fcrgen-\u7528\u6237", \
            "Passw\u00f6rt-\u5bc6\u7801"
        self.run_ok("--action", "reg", "-token", token, "-pr", "True", "-pip", "10.0.0.1",
                    "-ppo", "3128", "-pur", user, "-ppa", password)
        (request,) = self.m.requests()
        self.assertEqual(request["values"], {
            "client_token": digest(token), "is_proxy_enabled": "True",
            "proxy_ip": "10.0.0.1", "proxy_port": "3128", "proxy_username": user,
            "proxy_password": digest(password), "token": digest(self.m.token)})

    def test_registration_without_proxy_sends_empty_settings(self):
        self.m.start_service()
        for extra in ([], ["-pr", "False", "-pip", "1.2.3.4", "-ppa", "x"]):
            with self.subTest(extra=extra):
                self.run_ok("--action", "reg", "-token", "t", *extra)
        for request in self.m.requests():
            values = request["values"]
            self.assertEqual(request["fields"], FIELDS)
            self.assertEqual(values["is_proxy_enabled"], "False")
            for name in ("proxy_ip", "proxy_port", "proxy_username"):
                self.assertEqual(values[name], "")
            self.assertEqual(values["proxy_password"], digest(""))

    def test_answers_of_the_local_service(self):
        cases = [
            ({"status": "error", "msg": "Registration token expired."}, 1,
             "ERROR: Registration token expired.\n"),
            ({"status": "error", "msg": ""}, 1, "ERROR: Internal error\n"),
            ({"status": "success", "msg": ["Registered.", "Restart pending."]}, 0,
             "Registered.\nRestart pending.\n\n"),
            ({"status": "queued", "msg": "x"}, 1, "ERROR: Internal Error.\n"),
            ({"msg": "x"}, 1, "ERROR: Internal Error.\n"),
            ({"status": "success", "msg": ["a", 1]}, 1, "ERROR: Internal Error.\n"),
            ("not json at all", 1, "ERROR: Internal Error.\n"),
        ]
        for answer, status, out in cases:
            with self.subTest(answer=answer):
                body = answer if isinstance(answer, str) else json.dumps(answer)
                # The status code is only logged: a 500 is handled like a 200.
                self.m.start_service(script={"POST /client": {"status": 500, "body": body}})
                self.assertEqual(self.run_ok("--action", "reg", "-token", "t", status=status).out,
                                 out)
                self.m.stop_service()
        self.assertIn("Client status code not 200.Status code=500", self.m.ui_log_text())

    def test_an_answer_echoing_the_secrets_is_logged_as_a_masked_excerpt(self):
        echo = json.dumps({"status": "error", "msg": "Refused Reg-Token-9 via Pw-Secret-9",
                           "detail": "x" * 5000})
        self.m.write_client_cfg("[CONFIG]\ndebug_log = True\n")
        self.m.start_service(script={"POST /client": {"status": 200, "body": echo}})
        result = self.run_ok("--action", "reg", "-token", "Reg-Token-9", "-pr", "True",
                             "-pip", "10.0.0.1", "-ppo", "3128", "-pur", "u",
                             "-ppa", "Pw-Secret-9", status=1)
        log = self.m.ui_log_text()
        (line,) = [l for l in log.splitlines() if "Response received.Resp=" in l]
        self.assertIn("Refused *** via ***", line)
        self.assertLess(len(line), 1000)
        for secret in ("Reg-Token-9", "Pw-Secret-9"):
            self.assertNotIn(secret, log)
            self.assertNotIn(secret, result.err)

    def test_service_down(self):
        # The service's first start sets the machine up (on macOS it creates
        # the keychain password); then it stops.
        self.m.start_service()
        self.m.stop_service()
        self.assertEqual(self.run_ok("--action", "reg", "-token", "t", status=1).out,
                         "ERROR: Cannot connect to internal service/daemon.\n")


class Win32StandinRegistration(RegistrationRoad, unittest.TestCase):
    variant = "win32"

    def test_front_end_log_names_the_fips_provider_loaded(self):
        self.run_ok("-h")
        self.assertRegex(self.m.ui_log_text(),
                         r"(?m) INFO     FIPS provider=OpenSSL FIPS Provider 3\.\d+\.\d+$")

    def test_registration_answered_after_the_usual_minute_still_succeeds(self):
        # The local service answers a registration only after its cloud work;
        # the program's limit for that request lies above its worst case.
        success = json.dumps({"status": "success", "msg": "Client registered successfully."})
        self.m.start_service(script={"POST /client": {"body": success, "delay_ms": 62000}})
        self.assertEqual(self.run_ok("--action", "reg", "-token", "t", timeout=180).out,
                         "Client registered successfully.\n")


class DarwinStandinRegistration(RegistrationRoad, unittest.TestCase):
    variant = "darwin"


class FipsSwitchAtStartUp(unittest.TestCase):
    """The FIPS switch runs before anything else: when FIPS mode cannot be
    reached, the program ends with status 1 and has done nothing else (no
    front-end log, no data folder)."""

    CANNOT = "Error while setting the fips mode,cannot set it to 1.Exiting.\n"

    def check_refused(self, variant, env, expected_out):
        m = Machine(variant)
        self.addCleanup(m.close)
        m.fips_lines = ""
        result = m.run("--action", "info", env=env)
        self.assertEqual((result.status, result.out), (1, expected_out), result.err)
        self.assertEqual(m.ui_logs(), [])
        self.assertFalse(os.path.exists(m.data))

    def test_windows_branch_without_the_fips_module(self):
        empty = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, empty)
        self.check_refused("win32", {"QUILLON_FIPS_MODULE_DIR": empty},
                           "win32\nOpen ssl version set.FIPS mode val=0\n" + self.CANNOT)

    def test_macos_branch_when_the_bootstrap_cannot_switch(self):
        self.check_refused("darwin", {"QUILLON_TESSEL_FIPS_STANDIN": "switch-fails"},
                           "darwin\n" + self.CANNOT)

    def test_macos_branch_with_fips_already_on_prints_only_the_platform(self):
        m = Machine("darwin")
        self.addCleanup(m.close)
        m.fips_lines = "darwin\n"
        result = m.run("-h", env={"QUILLON_TESSEL_FIPS_STANDIN": "already-on"})
        self.assertEqual(result.status, 0)
        self.assertTrue(result.fips_lines_printed)
        self.assertTrue(result.out.startswith("usage: "), result.out)


if __name__ == "__main__":
    unittest.main()
