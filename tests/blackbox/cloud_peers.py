"""The cloud's test peers: a test CA with a server certificate made now with
openssl, the fake cloud (tools/fake_cloud) serving HTTPS on a free loopback
port, and tinyproxy with HTTP Basic authentication on another. Every process
is stopped by its own id.

As a module:
    with CloudPeers(folder) as peers:
        peers.cloud.url                  https://127.0.0.1:PORT (discovery URL and gateway)
        peers.cloud.set_scenario({...})  see tools/fake_cloud/main.cpp
        peers.cloud.requests(), peers.cloud.counts()
        peers.proxy.url()                http://user:password@127.0.0.1:PORT
        peers.proxy.url(password="bad")  wrong credentials (CONNECT answered 401)
        peers.proxy.bare_url()           no credentials (CONNECT answered 407)
        peers.proxy.stop()               proxy failure from here on

As a program (for tests that run elsewhere, e.g. under Wine, and for the
main job), it starts the peers, prints one JSON line {"cloud_url",
"cloud_port", "ca_file", "proxy_host", "proxy_port", "proxy_user",
"proxy_password"} and runs until its standard input closes (or, with
--until-signal, until SIGTERM or SIGINT), then stops them:
    python3 cloud_peers.py --fake-cloud BINARY --dir FOLDER [--scenario FILE] [--until-signal]
"""

import argparse
import base64
import json
import os
import selectors
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

FAKE_CLOUD = os.environ.get("QUILLON_FAKE_CLOUD", "")
TINYPROXY = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"
START_TIMEOUT = 20
KEY = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(proc, timeout=10, sig=signal.SIGTERM):
    """sig (SIGTERM unless told) to this one process, then SIGKILL if it
    lingers."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def read_line(proc, timeout):
    """The first line the process prints, or "" when it ends or stays silent."""
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not sel.select(left):
            break
        chunk = os.read(proc.stdout.fileno(), 1)
        if not chunk:
            break
        line += chunk
    sel.close()
    return line.decode("utf-8", "replace")


class TestCa:
    """A CA and a certificate for localhost and 127.0.0.1 signed by it."""

    def __init__(self, folder, name="Test CA"):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca_file = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        self.cert_file = os.path.join(folder, "server.pem")
        self.key_file = os.path.join(folder, "server.key")
        # P-256 keys: as good as RSA for the test and made ten times faster.
        self._openssl("req", "-x509", *KEY, "-nodes", "-keyout", self.ca_key,
                      "-out", self.ca_file, "-days", "3650", "-subj", "/CN=" + name,
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", "-x509", *KEY, "-nodes", "-keyout", self.key_file,
                      "-out", self.cert_file, "-days", "3650", "-subj", "/CN=localhost",
                      "-CA", self.ca_file, "-CAkey", self.ca_key,
                      "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                      "-addext", "basicConstraints=critical,CA:FALSE")

    @staticmethod
    def _openssl(*args):
        subprocess.run([OPENSSL] + list(args), check=True, capture_output=True, timeout=60,
                       stdin=subprocess.DEVNULL)

    def context(self):
        return ssl.create_default_context(cafile=self.ca_file)


class FakeCloud:
    """The fake cloud program on a free loopback port."""

    def __init__(self, ca, folder, binary=None, scenario=None):
        self.ca = ca
        self.binary = binary or FAKE_CLOUD
        self.record_file = os.path.join(folder, "cloud_requests.jsonl")
        cmd = [self.binary, "--cert", ca.cert_file, "--key", ca.key_file,
               "--record", self.record_file]
        if scenario is not None:
            scenario_file = os.path.join(folder, "cloud_scenario.json")
            with open(scenario_file, "w") as f:
                json.dump(scenario, f)
            cmd += ["--scenario", scenario_file]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        line = read_line(self.proc, START_TIMEOUT)
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("the fake cloud did not start: %r" % line)
        self.port = int(line.split()[2])
        self.url = "https://127.0.0.1:%d" % self.port

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        with urllib.request.urlopen(req, context=self.ca.context(), timeout=30) as res:
            return json.loads(res.read())

    def set_scenario(self, scenario):
        self._call("PUT", "/_fake/scenario", scenario)

    def reset(self):
        self._call("POST", "/_fake/reset")

    def revoke_tokens(self):
        self._call("POST", "/_fake/revoke")

    def requests(self, route=None):
        all_requests = self._call("GET", "/_fake/requests")
        return [r for r in all_requests if route is None or r["route"] == route]

    def counts(self):
        return self._call("GET", "/_fake/counts")

    def stop(self):
        stop_process(self.proc)
        for pipe in (self.proc.stdout, self.proc.stderr):
            if pipe:
                pipe.close()


class Tinyproxy:
    """tinyproxy in the foreground with HTTP Basic authentication on a free
    loopback port. Without credentials it answers CONNECT with 407, with wrong
    ones 401."""

    def __init__(self, folder, user="proxyuser", password="Proxy-Pw-1"):
        self.folder = folder
        self.user = user
        self.password = password
        self.host = "127.0.0.1"
        self.log_file = os.path.join(folder, "tinyproxy.log")
        self.proc = None
        for _ in range(5):  # another process may take the port before tinyproxy binds it
            self.port = free_port()
            if self._start():
                return
        raise RuntimeError("tinyproxy did not start: %s" % self.log_text())

    def _start(self):
        config = os.path.join(self.folder, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 600\nMaxClients 200\n"
                    "LogLevel Info\nLogFile \"%s\"\nPidFile \"%s\"\nBasicAuth %s %s\n"
                    % (self.port, self.log_file, os.path.join(self.folder, "tinyproxy.pid"),
                       self.user, self.password))
        self.proc = subprocess.Popen([TINYPROXY, "-d", "-c", config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection((self.host, self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        self.stop()
        return False

    def url(self, user=None, password=None):
        """The proxy URL with credentials (the given ones, or its own)."""
        return "http://%s:%s@%s:%d" % (self.user if user is None else user,
                                       self.password if password is None else password,
                                       self.host, self.port)

    def bare_url(self):
        """The proxy URL without credentials (CONNECT answered 407)."""
        return "http://%s:%d" % (self.host, self.port)

    def authorization(self, user=None, password=None):
        pair = "%s:%s" % (self.user if user is None else user,
                          self.password if password is None else password)
        return "Basic " + base64.b64encode(pair.encode()).decode()

    def log_text(self):
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def connects(self):
        """The targets ("host:port") of the CONNECT requests tinyproxy logged,
        admitted or not."""
        found = []
        for line in self.log_text().splitlines():
            if "Request (file descriptor" in line:
                request = line.split("): ", 1)[1].split()
                if request[0] == "CONNECT":
                    found.append(request[1])
        return found

    def tunnels(self):
        """How many connections tinyproxy opened to a target (admitted requests)."""
        return self.log_text().count("Established connection to host")

    def stop(self):
        stop_process(self.proc)

    @property
    def running(self):
        return self.proc is not None and self.proc.poll() is None


class CloudPeers:
    """A CA, the fake cloud and tinyproxy in a folder of their own; stopped
    (and the folder removed when the harness made it) on close."""

    def __init__(self, folder=None, fake_cloud=None, scenario=None, proxy=True):
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="quillon-cloud-")
        self.ca = None
        self.cloud = None
        self.proxy = None
        try:
            self.ca = TestCa(os.path.join(self.folder, "ca"))
            self.cloud = FakeCloud(self.ca, self.folder, fake_cloud, scenario)
            if proxy:
                self.proxy = Tinyproxy(self.folder)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.proxy:
            self.proxy.stop()
        if self.cloud:
            self.cloud.stop()
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    parser = argparse.ArgumentParser(description="Runs the fake cloud and tinyproxy.")
    parser.add_argument("--fake-cloud", default=FAKE_CLOUD, help="the quillon_fake_cloud binary")
    parser.add_argument("--dir", required=True, help="folder for the CA, logs and records")
    parser.add_argument("--scenario", help="a scenario file for the fake cloud")
    parser.add_argument("--until-signal", action="store_true",
                        help="ignore standard input; run until SIGTERM or SIGINT")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    scenario = None
    if args.scenario:
        with open(args.scenario) as f:
            scenario = json.load(f)
    stopping = []
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.append(True))
    with CloudPeers(args.dir, args.fake_cloud, scenario) as peers:
        print(json.dumps({"cloud_url": peers.cloud.url, "cloud_port": peers.cloud.port,
                          "ca_file": peers.ca.ca_file, "proxy_host": peers.proxy.host,
                          "proxy_port": peers.proxy.port, "proxy_user": peers.proxy.user,
                          "proxy_password": peers.proxy.password}), flush=True)
        sel = None
        if not args.until_signal:
            sel = selectors.DefaultSelector()
            sel.register(sys.stdin, selectors.EVENT_READ)
        while not stopping:
            if sel is None:
                time.sleep(0.2)
            elif sel.select(0.2) and not sys.stdin.buffer.read1(4096):
                break


if __name__ == "__main__":
    main()
