"""The programs and the SDK as the packages install them (unpacked into a
temporary root by scripts/test_packages.sh): the installed QuillonCLI runs
its help and --action info against the development local service, and the
SDK's example consumer, built against the installed SDK, reads the same
machine's configuration and asks the same service.

Environment: QUILLON_CLI (the installed program), QUILLON_LOCAL_SERVICE (the
development local service of the build tree), QUILLON_SDK_CONSUMER (the
example consumer built against the installed SDK; its test is skipped
without it)."""

import json
import os
import subprocess
import unittest

from harness import Machine, RUN_TIMEOUT

CONSUMER = os.environ.get("QUILLON_SDK_CONSUMER", "")
DETAILS = {"client_secret_id": "id-7", "client_name": "packaged", "is_connected": True,
           "is_proxy_enabled": False}
INFO_SCRIPT = {"GET /info": {"status": 200, "body": json.dumps(
    {"data": {"client_version": "2.0.4", "client_details": DETAILS}})}}


class InstalledProgramTest(unittest.TestCase):
    def setUp(self):
        self.m = Machine()
        self.addCleanup(self.m.close)

    def test_help_runs_from_any_folder(self):
        r = self.m.run("-h")
        self.assertEqual(r.status, 0, r.err)
        self.assertTrue(r.out.startswith("usage: QuillonCLI [-h] --action {reg,info}"), r.out)

    def test_info_against_the_local_service(self):
        self.m.start_service(script=INFO_SCRIPT)
        r = self.m.run("--action", "info")
        self.assertEqual(r.status, 0, r.out + r.err)
        self.assertIn("  client_name: packaged\n", r.out)
        self.assertEqual([(q["verb"], q["path"]) for q in self.m.requests()], [("GET", "/info")])

    def test_info_without_a_local_service_fails_clearly(self):
        self.m.write_internal()
        r = self.m.run("--action", "info")
        self.assertEqual((r.status, r.out), (1, "ERROR: Cannot connect to internal service/daemon.\n"))


@unittest.skipUnless(CONSUMER, "QUILLON_SDK_CONSUMER names no consumer built against the SDK")
class SdkConsumerTest(unittest.TestCase):
    def test_consumer_uses_the_machine_of_the_program(self):
        m = Machine()
        self.addCleanup(m.close)
        m.write_client_cfg("[CONFIG]\nworker_count = 5\n")
        m.start_service(script=INFO_SCRIPT)
        proc = subprocess.run([CONSUMER], cwd=m.cwd, env=m.env(), capture_output=True,
                              timeout=RUN_TIMEOUT, stdin=subprocess.DEVNULL)
        out = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, out + proc.stderr.decode("utf-8", "replace"))
        self.assertIn("\nworker_count: 5\n", out)
        self.assertIn("\nlocal service port: %d\n" % m.port, out)
        self.assertIn('\ninfo: 200 {"data":', out)
        log = m.read(os.path.join(m.data, "logs", "sdk_consumer.log"))
        self.assertIn("Started %s." % CONSUMER, log)
        # The consumer's request carried the machine's internal token.
        self.assertEqual([(q["verb"], q["path"]) for q in m.requests()], [("GET", "/info")])


if __name__ == "__main__":
    unittest.main()
