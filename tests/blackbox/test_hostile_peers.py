"""The programs against peers that misbehave on purpose: answers past the cap
(declared or endless), trickling answers, redirects to another host or to
plain HTTP, and a proxy password holding "@", "%" and non-ASCII letters. The
programs are the real ones (QuillonCLI, the development local service); the
peers are tests/blackbox/hostile_peer.py, and the fake cloud where a
well-behaved cloud is needed. Each case checks the outcome the operator sees,
that the peer could hand over no more than the cap plus 64 KiB, and that no
secret reached a log, a file or the console."""

import base64
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from cloud_peers import FakeCloud, TestCa
from harness import Machine
from hostile_peer import ConnectProxy, HostilePeer

CAP = 1024 * 1024
SLACK = 64 * 1024
CLIENT_ID = "client-id-hostile"
CLIENT_PASSWORD = "Client-Secret-Pw-h0stile"
ACCESS_TOKEN = "Access-Token-hostile-77"
PROXY_USER = "proxy-user"
PROXY_PASSWORD = "Pr@xy%41-\u00e9\u00df:pw"

DISCOVERY = "/directorysvc/v1/services"
PING = "/tessel/legalholds/v4/clients/ping"
TOKEN_ROUTES = ("/api/auth/v3/clientauthenticate/ClientAuthenticate", "/token")
CONNECTION_FAILURE = "ERROR: Cannot connect to the Nimbrel server. Error_code=QUILLON_300\n"


def b64(text):
    return base64.b64encode(text.encode()).decode()


def registration_token(discovery_url):
    return b64(json.dumps({"global_customer_id": "Customer-h", "client_id": CLIENT_ID,
                           "client_password": CLIENT_PASSWORD,
                           "discovery_service_url": discovery_url, "version": "1"}))


def gateway(peer):
    return [{"protocol": peer.url.split(":")[0], "endpoint": "127.0.0.1", "port": peer.port}]


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quillon-hostile-")
        cls.ca = TestCa(os.path.join(cls.folder, "ca"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def machine(self, variant="win32", cloud=True, extra_args=("--short-limits",)):
        m = Machine(variant)
        self.addCleanup(m.close)
        if cloud:
            m.start_service(cloud_ca=self.ca.ca_file, extra_args=extra_args)
        return m

    def peer(self, tls=True):
        p = HostilePeer(self.ca if tls else None)
        self.addCleanup(p.close)
        return p

    def cloud(self, ping):
        """A peer that answers discovery and the token routes as a cloud
        does, and the ping as given (keywords of HostilePeer.answer)."""
        p = self.peer()
        p.answer(DISCOVERY, json=gateway(p))
        for token_route in TOKEN_ROUTES:
            p.answer(token_route, json={"access_token": ACCESS_TOKEN, "token_type": "Bearer",
                                        "expires_in": 3600})
        p.answer(PING, **ping)
        return p

    def register(self, m, token, proxy=None, proxy_password=PROXY_PASSWORD):
        args = ["--action", "reg", "-token", token]
        if proxy is not None:
            args += ["-pr", "True", "-pip", proxy.host, "-ppo", str(proxy.port),
                     "-pur", PROXY_USER, "-ppa", proxy_password]
        result = m.run(*args)
        self.assertTrue(result.fips_lines_printed, result.out)
        return result

    def assert_no_secret(self, m, results, extra=()):
        secrets = [CLIENT_PASSWORD, ACCESS_TOKEN, PROXY_PASSWORD,
                   b64(CLIENT_ID + ":" + CLIENT_PASSWORD),
                   b64(PROXY_USER + ":" + PROXY_PASSWORD)] + list(extra)
        out, err = m.stop_service_output()
        places = [("service stdout", out), ("service stderr", err)]
        for r in results:
            places += [("CLI stdout", r.out), ("CLI stderr", r.err)]
        places += m.files_text(skip=(m.record_file,))
        for place, text in places:
            for secret in secrets:
                self.assertNotIn(secret, text, "secret in %s" % place)

    def assert_no_local_secret(self, m, result):
        """The internal token stays in the internal file."""
        places = [("CLI stdout", result.out), ("CLI stderr", result.err)]
        places += m.files_text(skip=(m.internal_file,))
        for place, text in places:
            self.assertNotIn(m.token, text, "internal token in %s" % place)

    def service_log(self, m):
        return "".join(text for path, text in m.files_text() if "dev_local_service" in path)

    # --- size ----------------------------------------------------------------

    def test_cloud_answers_past_the_cap_are_connection_failures(self):
        cases = [
            ("discovery declares 1 GiB", DISCOVERY, {"huge": 1 << 30}),
            ("discovery without end", DISCOVERY, {"endless": True}),
            ("token route without end", "token", {"endless": True}),
            ("ping declares 1 GiB", PING, {"huge": 1 << 30}),
        ]
        for name, route, answer in cases:
            with self.subTest(name):
                m = self.machine()
                p = self.cloud(ping={"json": {"status": "ok"}})
                for r in (TOKEN_ROUTES if route == "token" else (route,)):
                    p.answer(r, **answer)
                result = self.register(m, registration_token(p.url))
                self.assertEqual(result.status, 1, result.out + result.err)
                self.assertEqual(result.out, CONNECTION_FAILURE)
                for r in (TOKEN_ROUTES if route == "token" else (route,)):
                    if p.count(r):
                        # Every attempt stopped at the cap.
                        self.assertLessEqual(p.sent(r), p.count(r) * (CAP + SLACK), r)
                self.assertIn("exceeds the cap of %d bytes" % CAP, self.service_log(m))
                self.assert_no_secret(m, [result])

    def test_local_service_answers_past_the_cap_are_failed_requests(self):
        for name, answer in [("declared 1 GiB", {"huge": 1 << 30}),
                             ("without end", {"endless": True})]:
            with self.subTest(name):
                m = self.machine(variant=None, cloud=False)
                p = self.peer(tls=False)
                p.answer("/info", **answer)
                m.write_internal(port=p.port)
                result = m.run("--action", "info")
                self.assertEqual((result.status, result.out), (1, "ERROR: Internal Error.\n"),
                                 result.err)
                self.assertLessEqual(p.sent("/info"), CAP + SLACK)
                self.assertIn("exceeds the cap of %d bytes" % CAP, m.ui_log_text())
                self.assert_no_local_secret(m, result)

    # --- time ----------------------------------------------------------------

    def test_trickling_ping_ends_and_frees_the_registration_lock(self):
        m = self.machine()
        p = self.cloud(ping={"trickle": 2})
        token = registration_token(p.url)
        # Two registrations at once: the second waits for the first's lock,
        # which the first gives up when its own limits end it.
        args = [m.cli, "--action", "reg", "-token", token]
        first = subprocess.Popen(args, cwd=m.cwd, env=m.env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        second = self.register(m, token)
        out, _ = first.communicate(timeout=120)
        for text in (out.decode(), second.out):
            self.assertTrue(text.endswith(CONNECTION_FAILURE), text)
        self.assertEqual(first.returncode, 1)
        self.assertEqual(second.status, 1)
        # 3 attempts each (2 retries), every one cut by the stall limit.
        self.assertEqual(p.count(PING), 6)
        self.assertLessEqual(p.sent(PING), 6 * 16)
        self.assert_no_secret(m, [second])

    def test_sigterm_stops_the_service_while_a_registration_is_stuck(self):
        m = self.machine(extra_args=())  # the build's limits: the ping would run 30 s
        p = self.cloud(ping={"trickle": 2})
        cli = subprocess.Popen([m.cli, "--action", "reg", "-token", registration_token(p.url)],
                               cwd=m.cwd, env=m.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: cli.poll() is None and cli.kill())
        deadline = time.monotonic() + 60
        while p.count(PING) == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(p.count(PING), 1)
        m.service.send_signal(signal.SIGTERM)
        # Stopped by itself, well before the ping's own limit: not killed.
        self.assertEqual(m.service.wait(timeout=10), 0)
        cli.communicate(timeout=60)

    # --- redirects and plain HTTP ----------------------------------------------

    def test_redirects_are_never_followed(self):
        elsewhere_tls = self.peer()
        elsewhere_plain = self.peer(tls=False)
        for target in (elsewhere_tls, elsewhere_plain):
            target.answer("*", json=gateway(target))
        cases = [(status, target) for status in (302, 307)
                 for target in (elsewhere_tls, elsewhere_plain)]
        for status, target in cases:
            with self.subTest(status=status, target=target.url):
                m = self.machine()
                p = self.peer()
                p.answer(DISCOVERY, status=status, location=target.url + DISCOVERY)
                result = self.register(m, registration_token(p.url))
                self.assertEqual(result.status, 1, result.out)
                self.assertGreaterEqual(p.count(DISCOVERY), 1)
                self.assert_no_secret(m, [result])
        self.assertEqual(elsewhere_tls.requests(), [])
        self.assertEqual(elsewhere_plain.requests(), [])

    def test_local_service_redirect_is_not_followed(self):
        elsewhere = self.peer(tls=False)
        m = self.machine(variant=None, cloud=False)
        p = self.peer(tls=False)
        p.answer("/info", status=307, location=elsewhere.url + "/info")
        m.write_internal(port=p.port)
        result = m.run("--action", "info")
        self.assertEqual((result.status, result.out), (1, "ERROR: Internal Error.\n"), result.err)
        self.assertEqual(p.count("/info"), 1)
        self.assertEqual(elsewhere.requests(), [])
        self.assert_no_local_secret(m, result)

    def test_with_a_proxy_plain_http_goes_through_it_too(self):
        m = self.machine()
        p = self.peer(tls=False)
        p.answer("*", json=gateway(p))
        with ConnectProxy(PROXY_USER, PROXY_PASSWORD) as proxy:
            result = self.register(m, registration_token(p.url), proxy=proxy)
            self.assertEqual(result.status, 1, result.out)
            through = [t for t in proxy.targets() if t.endswith(":%d" % p.port)]
        # Whatever reached the plain peer came through the proxy's tunnel.
        self.assertEqual(len(p.requests()), len(through))
        self.assert_no_secret(m, [result])

    # --- proxy credentials -----------------------------------------------------

    def test_proxy_password_reaches_the_proxy_as_typed(self):
        cloud = FakeCloud(self.ca, self.folder)
        self.addCleanup(cloud.stop)
        cloud.set_scenario({"client_id": CLIENT_ID, "client_password": CLIENT_PASSWORD,
                            "access_token": ACCESS_TOKEN})
        for password in (PROXY_PASSWORD, "a@b@c", "%41%2F", "p\u00e4ss:w\u00f6rd"):
            with self.subTest(password=password):
                cloud.reset()
                cloud.set_scenario({"client_id": CLIENT_ID, "client_password": CLIENT_PASSWORD,
                                    "access_token": ACCESS_TOKEN})
                m = self.machine(extra_args=())
                with ConnectProxy(PROXY_USER, password) as proxy:
                    result = self.register(m, registration_token(cloud.url), proxy=proxy,
                                           proxy_password=password)
                    credentials = proxy.credentials()
                    targets = proxy.targets()
                self.assertEqual((result.status, result.out),
                                 (0, "Client registered successfully.\n"), result.err)
                # Two tunnels: the discovery's, and the one the token request
                # and the ping share.
                self.assertEqual(credentials, [(PROXY_USER, password)] * 2)
                self.assertEqual(targets, ["127.0.0.1:%d" % cloud.port] * 2)
                self.assert_no_secret(m, [result], extra=[password, b64(PROXY_USER + ":" +
                                                                         password)])


if __name__ == "__main__":
    unittest.main()
