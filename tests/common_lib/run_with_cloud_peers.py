"""Runs a test program beside the cloud's test peers (the fake cloud and
tinyproxy, tests/blackbox/cloud_peers.py) on this machine, telling it where
they are through its environment:

    QUILLON_TEST_CLOUD_URL       https://127.0.0.1:PORT
    QUILLON_DEV_CLOUD_CA_FILE    the test CA (a Windows name under Wine)
    QUILLON_TEST_PROXY_URL       http://user:password@127.0.0.1:PORT
    QUILLON_TEST_PROXY_BARE_URL  http://127.0.0.1:PORT

    python3 run_with_cloud_peers.py --fake-cloud BINARY [--wine LOADER] -- PROGRAM ARGS...

With --wine the program is a Windows binary run by that loader; the peers
stay on this side and are reached over loopback. Every process is bounded by
a time-out and stopped by its own id."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "blackbox", "cloud_peers.py")
RUN_TIMEOUT = 600


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fake-cloud", default=os.environ.get("QUILLON_FAKE_CLOUD", ""))
    parser.add_argument("--wine", default="")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = [a for a in args.program if a != "--"] if args.program[:1] == ["--"] else args.program
    if not args.fake_cloud:
        print("no fake cloud binary: set QUILLON_FAKE_CLOUD", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="quillon-peers-") as folder:
        peers = subprocess.Popen([sys.executable, PEERS, "--fake-cloud", args.fake_cloud,
                                  "--dir", folder], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        try:
            line = ""
            try:
                line = peers.stdout.readline()
            finally:
                if not line:
                    print("the cloud peers did not start", file=sys.stderr)
            if not line:
                return 1
            info = json.loads(line)
            ca = info["ca_file"]
            env = dict(os.environ)
            env["QUILLON_TEST_CLOUD_URL"] = info["cloud_url"]
            env["QUILLON_DEV_CLOUD_CA_FILE"] = win_path(ca) if args.wine else ca
            proxy = "127.0.0.1:%d" % info["proxy_port"]
            env["QUILLON_TEST_PROXY_URL"] = "http://%s:%s@%s" % (
                info["proxy_user"], info["proxy_password"], proxy)
            env["QUILLON_TEST_PROXY_BARE_URL"] = "http://" + proxy
            command = ([args.wine] if args.wine else []) + program
            try:
                return subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                      timeout=RUN_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                print("the test program timed out", file=sys.stderr)
                return 1
        finally:
            peers.stdin.close()
            try:
                peers.wait(timeout=30)
            except subprocess.TimeoutExpired:
                peers.kill()
                peers.wait()


if __name__ == "__main__":
    sys.exit(main())
