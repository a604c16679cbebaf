#!/usr/bin/env python3
"""Peak memory of the programs against a normal and an endless answer (a
benchmark, not a test): a registration in the development local service
(the cloud's discovery answering normally, or without end) and QuillonCLI's
`--action info` (the local service answering normally, or without end).
With answers capped while they arrive, the endless case stays within a few
MiB of the normal one.

    QUILLON_CLI=build/default/src/QuillonCLI \\
    QUILLON_LOCAL_SERVICE=build/default/tools/quillon_dev_local_service \\
    python3 bench/peak_memory.py

Prints one line per case: the program, the answer, its peak resident memory
in MiB (VmHWM of the service after the registration; the CLI's ru_maxrss)."""

import base64
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))

from cloud_peers import TestCa  # noqa: E402
from harness import Machine  # noqa: E402
from hostile_peer import HostilePeer  # noqa: E402

DISCOVERY = "/directorysvc/v1/services"


def service_peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def registration_peak(ca, endless):
    m = Machine("win32")
    try:
        m.start_service(cloud_ca=ca.ca_file, extra_args=("--short-limits",))
        with HostilePeer(ca) as peer:
            if endless:
                peer.answer("*", endless=True)
            else:
                peer.answer(DISCOVERY, json=[{"protocol": "https", "endpoint": "127.0.0.1",
                                              "port": peer.port}])
                peer.answer("*", json={"access_token": "t", "token_type": "Bearer",
                                       "expires_in": 3600, "status": "ok"})
            token = json.dumps({"global_customer_id": "c", "client_id": "id",
                                "client_password": "pw", "discovery_service_url": peer.url,
                                "version": "1"})
            m.run("--action", "reg", "-token", base64.b64encode(token.encode()).decode(),
                  timeout=300)
            return service_peak_kib(m.service.pid)
    finally:
        m.close()


def info_peak(endless):
    m = Machine(None)
    try:
        with HostilePeer() as peer:
            if endless:
                peer.answer("/info", endless=True)
            else:
                peer.answer("/info", json={"data": {"client_version": "2.0.4",
                                                    "client_details": {}}})
            m.write_internal(port=peer.port)
            proc = subprocess.Popen([m.cli, "--action", "info"], cwd=m.cwd, env=m.env(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL)
            _, _, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0
            return usage.ru_maxrss
    finally:
        m.close()


def main():
    folder = tempfile.mkdtemp(prefix="quillon-bench-mem-")
    ca = TestCa(os.path.join(folder, "ca"))
    rows = []
    for endless in (False, True):
        rows.append(("registration (service)", endless, registration_peak(ca, endless)))
    for endless in (False, True):
        rows.append(("--action info (CLI)", endless, info_peak(endless)))
    for program, endless, kib in rows:
        print("%-24s %-8s %7.1f MiB" % (program, "endless" if endless else "normal",
                                        kib / 1024.0))


if __name__ == "__main__":
    main()
