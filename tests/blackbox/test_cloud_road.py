"""The whole registration road: QuillonCLI-dev-win32-standin sends the
registration to the development local service, which reads the registration
token and reaches the fake cloud over verified TLS through tinyproxy with
Basic authentication: discovery, an access token, a ping. The operator is
told the outcome; no secret of the road reaches a log, a file or the console."""

import base64
import hashlib
import json
import os
import shutil
import tempfile
import unittest

from cloud_peers import CloudPeers, FakeCloud, Tinyproxy
from harness import Machine

CLIENT_ID = "client-id-5c1"
CLIENT_PASSWORD = "Client-Secret-Pw-93"
ACCESS_TOKEN = "Access-Token-f00d-7e11"
CUSTOMER = "Customer-77"


def b64(text):
    return base64.b64encode(text.encode()).decode()


def registration_token(discovery_url, password=CLIENT_PASSWORD, **extra):
    members = {"global_customer_id": CUSTOMER, "client_id": CLIENT_ID,
               "client_password": password, "discovery_service_url": discovery_url,
               "version": "1"}
    members.update(extra)
    return b64(json.dumps(members))


class CloudRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = CloudPeers()
        cls.cloud = cls.peers.cloud
        cls.proxy = cls.peers.proxy

    @classmethod
    def tearDownClass(cls):
        cls.peers.close()

    def setUp(self):
        self.cloud.reset()
        self.cloud.set_scenario({"client_id": CLIENT_ID, "client_password": CLIENT_PASSWORD,
                                 "access_token": ACCESS_TOKEN})
        self.m = Machine("win32")
        self.addCleanup(self.m.close)
        self.m.start_service(cloud_ca=self.peers.ca.ca_file)

    def register(self, token, proxy=None, proxy_password=None):
        proxy = proxy or self.proxy
        result = self.m.run("--action", "reg", "-token", token, "-pr", "True",
                            "-pip", proxy.host, "-ppo", str(proxy.port), "-pur", proxy.user,
                            "-ppa", proxy.password if proxy_password is None else proxy_password)
        self.assertTrue(result.fips_lines_printed, result.out)
        return result

    def assert_no_secret(self, result, extra=()):
        secrets = [CLIENT_PASSWORD, ACCESS_TOKEN, self.proxy.password,
                   b64(CLIENT_ID + ":" + CLIENT_PASSWORD),     # the Basic header's value
                   b64(self.proxy.user + ":" + self.proxy.password)] + list(extra)
        out, err = self.m.stop_service_output()
        places = [("CLI stdout", result.out), ("CLI stderr", result.err),
                  ("service stdout", out), ("service stderr", err)]
        places += self.m.files_text()
        self.assertTrue(any("dev_local_service.log" in p for p, _ in places), places)
        for place, text in places:
            for secret in secrets:
                self.assertNotIn(secret, text, "secret in %s" % place)

    def test_registration_reaches_the_cloud_through_the_proxy(self):
        tunnels = self.proxy.tunnels()
        token = registration_token(self.cloud.url)
        result = self.register(token)
        self.assertEqual((result.status, result.out), (0, "Client registered successfully.\n"),
                         result.err)

        discovery, token_request, ping = self.cloud.requests()
        self.assertEqual([r["route"] for r in (discovery, token_request, ping)],
                         ["directory", "token", "ping"])
        self.assertEqual(discovery["query"], {"services": "APIEndpoint",
                                              "consumerTypeID": "4097", "consumerID": CUSTOMER})
        self.assertIsNone(discovery["auth"])
        self.assertEqual(token_request["auth"],
                         {"scheme": "Basic", "user": CLIENT_ID, "password": CLIENT_PASSWORD})
        self.assertEqual(token_request["body"], "grant_type=client_credentials&scope=read")
        self.assertEqual(ping["auth"], {"scheme": "Bearer", "token": ACCESS_TOKEN})
        self.assertEqual(json.loads(ping["body"])["client_id"], CLIENT_ID)
        self.assertEqual(ping["status"], 200)
        # All three went through tinyproxy's tunnels to the fake cloud: the
        # discovery on its own, the token request and the ping on one kept
        # tunnel.
        self.assertEqual(self.proxy.tunnels() - tunnels, 2)
        target = "127.0.0.1:%d" % self.cloud.port
        self.assertEqual(self.proxy.connects()[-2:], [target] * 2)
        self.assertEqual(token_request["peer"], ping["peer"])
        self.assertNotEqual(discovery["peer"], ping["peer"])

        info = self.m.run("--action", "info").out
        self.assertIn("client_secret_id: %s\n" % CLIENT_ID, info)
        self.assertIn("Proxy_enabled: True\n", info)
        self.assert_no_secret(result, [token])

    def test_a_token_larger_than_a_form_limit_of_8_KiB(self):
        token = registration_token(self.cloud.url, padding="p" * 20000)
        result = self.register(token)
        self.assertEqual((result.status, result.out), (0, "Client registered successfully.\n"),
                         result.err)
        self.assertEqual(self.cloud.counts()["ping"], 1)

    def test_failures_reach_the_operator_with_their_error_code(self):
        bad_password = registration_token(self.cloud.url, password="Wrong-Pw-8")
        cases = [
            ("wrong client credentials", bad_password, {}, None,
             "ERROR: Client credentials are incorrect. Error_code=QUILLON_301\n",
             {"directory": 1, "token": 1, "ping": 0}),
            ("wrong proxy password", registration_token(self.cloud.url), {}, "Wrong-Proxy-Pw",
             "ERROR: Cannot connect to the Nimbrel server due to proxy. Error_code=QUILLON_103\n",
             {"directory": 0, "token": 0, "ping": 0}),
            ("ping refused on every attempt", registration_token(self.cloud.url),
             {"ping": [{"status": 500, "times": -1}]}, None,
             "ERROR: Either client with same clientID already exists or there is no QX Client "
             "registered with given clientID.Check QX Client Page  Error_code=QUILLON_302\n",
             {"directory": 1, "token": 1, "ping": 3}),
            ("token not Base64", "%%%not-base64%%%", {}, None,
             "ERROR: Registration token is invalid: The token is not Base64 text. "
             "Error_code=QUILLON_101\n",
             {"directory": 0, "token": 0, "ping": 0}),
            ("token without credentials", b64(json.dumps({"discovery_service_url": "x"})), {},
             None, "ERROR: Invalid request.The registration token lacks the client's "
             "credentials. Error_code=QUILLON_102\n",
             {"directory": 0, "token": 0, "ping": 0}),
        ]
        for name, token, routes, proxy_password, out, counts in cases:
            with self.subTest(name):
                self.cloud.reset()
                self.cloud.set_scenario({"client_id": CLIENT_ID,
                                         "client_password": CLIENT_PASSWORD,
                                         "access_token": ACCESS_TOKEN, "routes": routes})
                result = self.register(token, proxy_password=proxy_password)
                self.assertEqual((result.status, result.out), (1, out), result.err)
                got = self.cloud.counts()
                self.assertEqual({k: got[k] for k in counts}, counts)
        info = self.m.run("--action", "info").out
        self.assertNotIn("client_secret_id", info)
        self.assert_no_secret(result, ["Wrong-Pw-8", "Wrong-Proxy-Pw"])

    def test_ping_401_renews_the_token_on_every_attempt(self):
        self.cloud.set_scenario({"client_id": CLIENT_ID, "client_password": CLIENT_PASSWORD,
                                 "routes": {"ping": [{"status": 401, "times": 2}]}})
        result = self.register(registration_token(self.cloud.url))
        self.assertEqual((result.status, result.out), (0, "Client registered successfully.\n"),
                         result.err)
        routes = [r["route"] for r in self.cloud.requests()]
        self.assertEqual(routes, ["directory", "token", "ping", "token", "ping", "token", "ping"])
        tokens = [r["auth"]["token"] for r in self.cloud.requests("ping")]
        self.assertEqual(len(set(tokens)), 3, tokens)

    def test_proxy_down(self):
        proxy = Tinyproxy(self.m.root)
        proxy.stop()
        result = self.register(registration_token(self.cloud.url), proxy=proxy)
        self.assertEqual((result.status, result.out), (1, "ERROR: Cannot connect to the Nimbrel "
                                                          "server due to proxy. "
                                                          "Error_code=QUILLON_103\n"), result.err)
        self.assertEqual(self.cloud.counts()["directory"], 0)

    # --- hostile answers --------------------------------------------------------

    def service_log(self):
        """The development local service's log files, joined."""
        return "".join(text for place, text in self.m.files_text()
                       if "dev_local_service.log" in place)

    def test_plain_http_never_carries_the_credentials(self):
        refused = ("ERROR: The Nimbrel server must be reached over HTTPS. "
                   "Error_code=QUILLON_303\n")
        cases = [
            ("discovery URL of the token", "http://127.0.0.1:%d" % self.cloud.port, {},
             {"directory": 0, "token": 0, "ping": 0}),
            ("gateway named by discovery", self.cloud.url, {"protocol": "http"},
             {"directory": 1, "token": 0, "ping": 0}),
        ]
        for name, discovery, gateway, counts in cases:
            with self.subTest(name):
                self.cloud.reset()
                self.cloud.set_scenario({"client_id": CLIENT_ID,
                                         "client_password": CLIENT_PASSWORD,
                                         "access_token": ACCESS_TOKEN, "gateway": gateway})
                result = self.register(registration_token(discovery))
                self.assertEqual((result.status, result.out), (1, refused), result.err)
                got = self.cloud.counts()
                self.assertEqual({k: got[k] for k in counts}, counts)
        self.assertNotIn("client_secret_id", self.m.run("--action", "info").out)
        self.assert_no_secret(result)

    def test_failed_answers_reach_the_log_as_short_excerpts(self):
        # Bodies that echo every credential in use on the call (discovery
        # carries the proxy's only), far larger than any real error answer
        # (and below the transport's size cap).
        proxy_secrets = [self.proxy.password, b64(self.proxy.user + ":" + self.proxy.password)]
        client_secrets = [CLIENT_PASSWORD, ACCESS_TOKEN, b64(CLIENT_ID + ":" + CLIENT_PASSWORD)]

        def body(secrets):
            return "Echo-Mark " + " ".join(secrets) + " " + "e" * 1000 + "\n"

        internal = ("ERROR: Internal error while registering the client. "
                    "Error_code=QUILLON_101\n")
        ping_refused = ("ERROR: Either client with same clientID already exists or there is no "
                        "QX Client registered with given clientID.Check QX Client Page  "
                        "Error_code=QUILLON_302\n")
        cases = [
            ("discovery 404", "directory", {"status": 404}, body(proxy_secrets), internal, 1),
            ("ping 500 on every attempt", "ping", {"status": 500, "times": -1},
             body(client_secrets + proxy_secrets), ping_refused, 3),
        ]
        for name, route, answer, text, out, failures in cases:
            with self.subTest(name):
                before = self.service_log()
                self.cloud.reset()
                answer = dict(answer, body=text, repeat_body=300)
                self.cloud.set_scenario({"client_id": CLIENT_ID,
                                         "client_password": CLIENT_PASSWORD,
                                         "access_token": ACCESS_TOKEN,
                                         "routes": {route: [answer]}})
                result = self.register(registration_token(self.cloud.url))
                self.assertEqual((result.status, result.out), (1, out), result.err)
                log = self.service_log()[len(before):]
                # Each failed answer is quoted once, cut, escaped, the
                # credentials masked.
                masked = "Echo-Mark " + "*** " * text.count(" ", 0, text.index("e" * 10) - 1)
                self.assertEqual(log.count(masked), failures, log)
                self.assertEqual(log.count("...(%d bytes)" % (len(text) * 300)), failures, log)
                self.assertLess(len(log), 16 * 1024)
        self.assert_no_secret(result)

    def test_a_second_cloud_gets_no_token_of_the_first(self):
        folder = tempfile.mkdtemp(prefix="quillon-cloud-b-")
        self.addCleanup(shutil.rmtree, folder, True)
        other = FakeCloud(self.peers.ca, folder)
        self.addCleanup(other.stop)
        other_token = "Access-Token-Of-B-4242"
        other.set_scenario({"client_id": CLIENT_ID, "client_password": CLIENT_PASSWORD,
                            "access_token": other_token})
        for discovery in (self.cloud.url, other.url):
            result = self.register(registration_token(discovery))
            self.assertEqual((result.status, result.out),
                             (0, "Client registered successfully.\n"), result.err)
        self.assertEqual([r["route"] for r in other.requests()], ["directory", "token", "ping"])
        self.assertEqual(other.requests("ping")[0]["auth"],
                         {"scheme": "Bearer", "token": other_token})
        self.assertEqual(self.cloud.counts()["token"], 1)
        self.assert_no_secret(result, [other_token])

    def test_the_log_names_the_proxy_without_its_password(self):
        self.cloud.set_scenario({"client_id": CLIENT_ID, "client_password": CLIENT_PASSWORD,
                                 "access_token": ACCESS_TOKEN,
                                 "routes": {"ping": [{"status": 503}]}})
        result = self.register(registration_token(self.cloud.url))
        self.assertEqual((result.status, result.out), (0, "Client registered successfully.\n"),
                         result.err)
        log = self.service_log()
        named = "http://%s@%s:%d" % (self.proxy.user, self.proxy.host, self.proxy.port)
        full = "http://%s:%s@%s:%d" % (self.proxy.user, self.proxy.password, self.proxy.host,
                                       self.proxy.port)
        self.assertIn("proxy=" + hashlib.sha256(named.encode()).hexdigest(), log)
        self.assertNotIn(hashlib.sha256(full.encode()).hexdigest(), log)
        self.assert_no_secret(result)

    def test_a_lifetime_that_is_no_finite_number_is_refused(self):
        for lifetime in ("NaN", "Infinity", "-Infinity", "1e999"):
            with self.subTest(lifetime):
                self.cloud.reset()
                answer = '{"access_token": "%s", "expires_in": %s}' % (ACCESS_TOKEN, lifetime)
                self.cloud.set_scenario({"client_id": CLIENT_ID,
                                         "client_password": CLIENT_PASSWORD,
                                         "routes": {"token": [{"status": 200, "body": answer}]}})
                result = self.register(registration_token(self.cloud.url))
                self.assertEqual((result.status, result.out),
                                 (1, "ERROR: Internal error while registering the client. "
                                     "Error_code=QUILLON_101\n"), result.err)
                self.assertEqual(self.cloud.counts()["ping"], 0)
        self.assert_no_secret(result)


if __name__ == "__main__":
    unittest.main()
