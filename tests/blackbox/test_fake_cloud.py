"""The cloud's test peers themselves: the fake cloud's routes, scripted
answers and records over real TLS, and tinyproxy's authentication, so that
tests built on them can trust what they see."""

import base64
import http.client
import json
import ssl
import unittest

from cloud_peers import CloudPeers

LH = "/tessel/legalholds/v4"
DISCOVERY = "/directorysvc/v1/services?services=APIEndpoint&consumerTypeID=4097&consumerID=C-1"
TOKEN_FORM = "grant_type=client_credentials&scope=read"


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class Peers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = CloudPeers()

    @classmethod
    def tearDownClass(cls):
        cls.peers.close()

    def setUp(self):
        self.cloud = self.peers.cloud
        self.cloud.reset()

    def call(self, method, path, body=None, headers=None, via_proxy=None, timeout=10):
        """One request on a fresh connection; via_proxy is a Proxy-Authorization
        value (or "" for none) to tunnel through tinyproxy."""
        ctx = self.peers.ca.context()
        if via_proxy is None:
            conn = http.client.HTTPSConnection("127.0.0.1", self.cloud.port, context=ctx,
                                               timeout=timeout)
        else:
            proxy = self.peers.proxy
            conn = http.client.HTTPSConnection(proxy.host, proxy.port, context=ctx,
                                               timeout=timeout)
            conn.set_tunnel("127.0.0.1", self.cloud.port,
                            headers={"Proxy-Authorization": via_proxy} if via_proxy else {})
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, res.read().decode()
        finally:
            conn.close()

    def token(self, user="id-1", password="pw-1"):
        status, body = self.call("POST", "/token", TOKEN_FORM, {
            "Authorization": basic(user, password),
            "Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200, body)
        return json.loads(body)["access_token"]

    def ping(self, token, body='{"client_id": 7}'):
        return self.call("POST", LH + "/clients/ping", body, {"Authorization": "Bearer " + token})


class Routes(Peers):
    def test_directory_names_the_fake_cloud_itself(self):
        status, body = self.call("GET", DISCOVERY)
        self.assertEqual((status, json.loads(body)),
                         (200, [{"protocol": "https", "endpoint": "127.0.0.1",
                                 "port": self.cloud.port}]))
        self.assertEqual(self.call("GET", "/directorysvc/v1/services")[0], 400)
        self.cloud.set_scenario({"gateway": {"endpoint": "gw.example", "port": "443"}})
        self.assertEqual(json.loads(self.call("GET", DISCOVERY)[1])[0],
                         {"protocol": "https", "endpoint": "gw.example", "port": "443"})

    def test_token_routes_and_their_failures(self):
        self.cloud.set_scenario({"client_id": "id-1", "client_password": "pw-1",
                                 "expires_in": 5})
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        for path in ("/token", "/api/auth/v3/clientauthenticate/ClientAuthenticate"):
            with self.subTest(path=path):
                status, body = self.call("POST", path, TOKEN_FORM,
                                         dict(form, Authorization=basic("id-1", "pw-1")))
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body)["expires_in"], 5)
        cases = [
            (basic("id-1", "wrong"), TOKEN_FORM, 400, "invalid_client"),
            (basic("other", "pw-1"), TOKEN_FORM, 400, "invalid_client"),
            (None, TOKEN_FORM, 401, "invalid_client"),
            (basic("id-1", "pw-1"), "grant_type=password&scope=read", 400,
             "unsupported_grant_type"),
        ]
        for auth, form_body, status, error in cases:
            with self.subTest(auth=auth, body=form_body):
                headers = dict(form, **({"Authorization": auth} if auth else {}))
                got, body = self.call("POST", "/token", form_body, headers)
                self.assertEqual((got, json.loads(body)["error"]), (status, error))
        self.assertEqual(self.cloud.counts()["token"], 6)

    def test_legal_hold_routes_accept_only_issued_tokens(self):
        token = self.token()
        bearer = {"Authorization": "Bearer " + token}
        self.assertEqual(self.ping(token), (200, '{"status":"ok"}'))
        self.assertEqual(self.call("GET", LH + "/jobs/7?limit=2", headers=bearer),
                         (200, '{"client_id":"7","jobs":[]}'))
        self.assertEqual(self.call("PATCH", LH + "/job", '{"job_id": 1}', bearer)[0], 200)
        self.assertEqual(self.ping(token, "not json")[0], 400)
        for headers in ({}, {"Authorization": "Bearer forged"},
                        {"Authorization": basic("id-1", "pw-1")}):
            with self.subTest(headers=headers):
                self.assertEqual(self.call("POST", LH + "/clients/ping", "{}", headers)[0], 401)
        self.cloud.revoke_tokens()
        self.assertEqual(self.ping(token)[0], 401)
        self.assertEqual(self.ping(self.token())[0], 200)
        self.cloud.set_scenario({"bearer_check": False})
        self.assertEqual(self.ping("anything")[0], 200)

    def test_records_headers_authentication_and_body_text(self):
        token = self.token()
        self.ping(token, '{"client_id": 7, "name": "caf\\u00e9"}')
        self.call("GET", DISCOVERY)
        token_req, ping_req, discovery = self.cloud.requests()
        self.assertEqual(token_req["auth"], {"scheme": "Basic", "user": "id-1", "password": "pw-1"})
        self.assertEqual(token_req["body"], TOKEN_FORM)
        self.assertEqual(token_req["headers"]["content-type"], "application/x-www-form-urlencoded")
        self.assertEqual((ping_req["route"], ping_req["method"], ping_req["path"]),
                         ("ping", "POST", LH + "/clients/ping"))
        self.assertEqual(ping_req["auth"], {"scheme": "Bearer", "token": token})
        self.assertEqual(ping_req["body"], '{"client_id": 7, "name": "caf\\u00e9"}')
        self.assertNotIn("remote_addr", ping_req["headers"])
        self.assertEqual(discovery["query"], {"services": "APIEndpoint", "consumerTypeID": "4097",
                                              "consumerID": "C-1"})
        self.assertEqual(self.cloud.counts(),
                         {"directory": 1, "token": 1, "ping": 1, "poll": 0, "job": 0})

    def test_malformed_scenario_is_refused_and_changes_nothing(self):
        self.cloud.set_scenario({"routes": {"ping": [{"status": 503}]}})
        for bad in ({"routes": {"nowhere": []}}, {"routes": {"ping": [{"times": 0}]}}, []):
            with self.subTest(bad=bad):
                with self.assertRaises(Exception):
                    self.cloud.set_scenario(bad)
        self.assertEqual(self.ping(self.token())[0], 503)


class ScriptedAnswers(Peers):
    def statuses(self, route_call, n):
        return [route_call()[0] for _ in range(n)]

    def test_sequences_play_in_order_then_the_route_answers_itself(self):
        token = self.token()
        cases = [
            ({"directory": [{"status": 503, "times": 2}, {"status": 502}]},
             lambda: self.call("GET", DISCOVERY), [503, 503, 502, 200, 200]),
            ({"ping": [{"status": 401, "times": -1}]}, lambda: self.ping(token), [401] * 5),
            ({"ping": {"status": 500}}, lambda: self.ping(token), [500, 200, 200]),
            ({"token": [{"status": 400, "body": {"error": "invalid_client"}}]},
             lambda: self.call("POST", "/token", TOKEN_FORM, {
                 "Authorization": basic("a", "b"),
                 "Content-Type": "application/x-www-form-urlencoded"}),
             [400, 200]),
        ]
        for routes, call, expected in cases:
            with self.subTest(routes=routes):
                self.cloud.set_scenario({"routes": routes})
                self.assertEqual(self.statuses(call, len(expected)), expected)

    def test_scripted_bodies(self):
        self.cloud.set_scenario({"routes": {"directory": [
            {"status": 200, "body": "[]"},
            {"status": 200, "body": "not json", "content_type": "text/plain"},
            {"status": 200, "body": "[", "repeat_body": 100000},
        ]}})
        self.assertEqual(self.call("GET", DISCOVERY), (200, "[]"))
        self.assertEqual(self.call("GET", DISCOVERY), (200, "not json"))
        self.assertEqual(self.call("GET", DISCOVERY), (200, "[" * 100000))

    def test_connection_closed_mid_answer(self):
        self.cloud.set_scenario({"routes": {"ping": [{"cut": True}]}})
        with self.assertRaises(http.client.IncompleteRead):
            self.ping(self.token())
        self.assertEqual(self.ping(self.token())[0], 200)

    def test_delay_then_own_answer(self):
        self.cloud.set_scenario({"routes": {"directory": [{"delay_ms": 60000}]}})
        with self.assertRaises(TimeoutError):
            self.call("GET", DISCOVERY, timeout=0.5)
        self.assertEqual(self.cloud.counts()["directory"], 1)


class ThroughTinyproxy(Peers):
    def test_credentials_decide_the_tunnel(self):
        proxy = self.peers.proxy
        before = proxy.tunnels()
        self.assertEqual(self.call("GET", DISCOVERY, via_proxy=proxy.authorization())[0], 200)
        self.assertEqual(proxy.tunnels(), before + 1)
        self.assertIn("127.0.0.1:%d" % self.cloud.port, proxy.connects())
        for auth, status in (("", "407"), (proxy.authorization(password="wrong"), "401")):
            with self.subTest(auth=auth):
                with self.assertRaisesRegex(OSError, "Tunnel connection failed: " + status):
                    self.call("GET", DISCOVERY, via_proxy=auth)
        self.assertEqual(self.cloud.counts()["directory"], 1)
        self.assertEqual(proxy.tunnels(), before + 1)


class ProxyStopped(unittest.TestCase):
    def test_a_stopped_proxy_refuses_connections(self):
        with CloudPeers() as peers:
            self.assertTrue(peers.proxy.running)
            peers.proxy.stop()
            self.assertFalse(peers.proxy.running)
            with self.assertRaises(ConnectionRefusedError):
                http.client.HTTPConnection(peers.proxy.host, peers.proxy.port,
                                           timeout=5).connect()

    def test_the_ca_is_needed(self):
        with CloudPeers(proxy=False) as peers:
            conn = http.client.HTTPSConnection("127.0.0.1", peers.cloud.port, timeout=5,
                                               context=ssl.create_default_context())
            with self.assertRaises(ssl.SSLCertVerificationError):
                conn.request("GET", DISCOVERY)
            conn.close()


if __name__ == "__main__":
    unittest.main()
