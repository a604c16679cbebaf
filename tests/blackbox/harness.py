"""Runs the real QuillonCLI, with a home and data folder of its own, against
the development local service on a free port."""

import base64
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

CLI = os.environ.get("QUILLON_CLI", "")
LOCAL_SERVICE = os.environ.get("QUILLON_LOCAL_SERVICE", "")
RUN_TIMEOUT = 60


def held_port():
    """A free loopback port and the socket that holds it: bound, so no test
    running at the same time can take it, and refusing connections, since
    nothing listens on it. Close the socket just before a server takes it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    return s.getsockname()[1], s


def new_token():
    return base64.urlsafe_b64encode(os.urandom(32)).decode("ascii")


# What the FIPS switch prints first on every run of a product build for this
# platform; Result.out holds what follows it.
FIPS_LINES = os.environ.get("QUILLON_FIPS_LINES", "linux\n")


class UnsentSignal(AssertionError):
    """A program under test ended by a signal that no test sent it."""


def check_ended_by_itself(proc, sent=(), what=None):
    """Fails, whatever the test expected, when the finished process proc
    ended by a signal other than one in sent (the signals the test sent it):
    a program of the client never dies by a signal of its own making."""
    code = proc.returncode
    if code is None or code >= 0 or -code in sent:
        return
    try:
        name = signal.Signals(-code).name
    except ValueError:
        name = "signal %d" % -code
    if what is None:
        what = " ".join(map(str, proc.args)) if isinstance(proc.args, (list, tuple)) else proc.args
    raise UnsentSignal("%s ended by %s, which no test sent" % (what, name))


class Result:
    def __init__(self, proc, fips_lines=FIPS_LINES):
        check_ended_by_itself(proc)
        self.status = proc.returncode
        out = proc.stdout.decode("utf-8", "replace")
        self.fips_lines_printed = out.startswith(fips_lines)
        self.out = out[len(fips_lines):] if self.fips_lines_printed else out
        self.err = proc.stderr.decode("utf-8", "replace")


# The development builds with a stand-in platform: what the program prints
# first, and where its data folder lies below the machine's root folder.
VARIANTS = {
    "win32": {"fips_lines": "win32\nOpen ssl version set.FIPS mode val=1\n",
              "data": ("programdata", "Nimbrel", "Quillon")},
    "darwin": {"fips_lines": "darwin\nFIPS mode val=1\n",
               "data": ("sysroot", "Library", "Application Support", "Nimbrel", "Quillon")},
}


def variant_binary(product_binary, variant):
    """The stand-in build of a product binary, built beside it."""
    folder, name = os.path.split(product_binary)
    for program in ("QuillonCLI", "QuillonClient"):
        if name.startswith(program):
            return os.path.join(folder, "%s-dev-%s-standin" % (program, variant))
    return os.path.join(folder, "%s-%s-standin" % (name, variant))


class Machine:
    """One machine's worth of client state: a home folder, the working folder
    that holds the data folder, and optionally a running local service.
    variant None runs the product build; "win32" or "darwin" the development
    build with that stand-in platform."""

    def __init__(self, variant=None):
        self.variant = variant
        self.cli = variant_binary(CLI, variant) if variant else CLI
        self.service_binary = variant_binary(LOCAL_SERVICE, variant) if variant else LOCAL_SERVICE
        self.fips_lines = VARIANTS[variant]["fips_lines"] if variant else FIPS_LINES
        self.root = tempfile.mkdtemp(prefix="quillon-bb-")
        self.home = os.path.join(self.root, "home")
        self.cwd = os.path.join(self.root, "work")
        os.makedirs(self.home)
        os.makedirs(self.cwd)
        if variant:
            self.data = os.path.join(self.root, *VARIANTS[variant]["data"])
        else:
            self.data = os.path.join(self.cwd, "Nimbrel", "Quillon")
        self.internal_file = os.path.join(self.data, "internal")
        self.client_cfg = os.path.join(self.data, "client.cfg")
        self.record_file = os.path.join(self.root, "requests.jsonl")
        # Held whenever no local service listens on it; after a service
        # stops, the machine moves to a fresh port (see stop_service).
        self.port, self.port_holder = held_port()
        self.token = new_token()
        self.service = None

    # --- state -------------------------------------------------------------

    def write_internal(self, port=None, token=None, show_fd_access="True"):
        os.makedirs(self.data, exist_ok=True)
        with open(self.internal_file, "w", newline="\n") as f:
            f.write("[INTERNAL]\nport = %s\ntoken = %s\nshow_fd_access = %s\n\n"
                    % (self.port if port is None else port,
                       self.token if token is None else token, show_fd_access))

    def write_client_cfg(self, text):
        os.makedirs(self.data, exist_ok=True)
        with open(self.client_cfg, "w", newline="\n") as f:
            f.write(text)

    def read(self, path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def ui_logs(self):
        return sorted(glob.glob(os.path.join(self.home, ".Quillon", "UI", "ui_*.log")))

    def ui_log_text(self):
        return "".join(self.read(p) for p in self.ui_logs())

    def requests(self):
        if not os.path.exists(self.record_file):
            return []
        with open(self.record_file, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    # --- processes -----------------------------------------------------------

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLON_")}
        env["HOME"] = self.home
        env["COLUMNS"] = "80"
        if self.variant == "win32":
            env["ALLUSERSPROFILE"] = os.path.join(self.root, "programdata")
        if self.variant == "darwin":
            env["QUILLON_STANDIN_SYSTEM_ROOT"] = os.path.join(self.root, "sysroot")
        env.update(extra or {})
        return env

    def run(self, *args, env=None, argv0=None, timeout=RUN_TIMEOUT, umask=-1):
        """Runs the program; argv0 replaces the name it is started by, umask
        (when not -1) the umask it inherits."""
        proc = subprocess.run([argv0 or self.cli] + list(args), executable=self.cli,
                              cwd=self.cwd, env=self.env(env), capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL, umask=umask)
        return Result(proc, self.fips_lines)

    def start_service(self, script=None, cloud_ca=None, extra_args=()):
        """Starts the development local service on this machine's port, with
        the internal file written first so both sides share the token.
        Without cloud_ca a registration stops at the local service; with it
        the registration reaches the cloud, trusting that CA as well.
        extra_args go to the service's command line (e.g. "--short-limits")."""
        if not os.path.exists(self.internal_file):
            self.write_internal()
        cmd = [self.service_binary, "--record", self.record_file]
        if script is not None:
            script_file = os.path.join(self.root, "script.json")
            with open(script_file, "w") as f:
                json.dump(script, f)
            cmd += ["--script", script_file]
        if cloud_ca is None:
            cmd.append("--no-cloud")
        cmd += list(extra_args)
        env = self.env({"QUILLON_DEV_CLOUD_CA_FILE": cloud_ca} if cloud_ca else None)
        if self.port_holder is not None:
            self.port_holder.close()
            self.port_holder = None
        self.service = subprocess.Popen(cmd, cwd=self.cwd, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        line = self.service.stdout.readline().decode()
        if "listening" not in line:
            self.stop_service()
            raise RuntimeError("local service did not start: %r" % line)

    def stop_service(self):
        if self.service is None:
            return
        service, self.service = self.service, None
        service.send_signal(signal.SIGTERM)
        try:
            service.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            service.kill()
            service.communicate()
        for pipe in (service.stdout, service.stderr):
            pipe.close()
        self.move_to_fresh_port()
        check_ended_by_itself(service, sent=(signal.SIGTERM, signal.SIGKILL))

    def move_to_fresh_port(self):
        """The stopped service's port is free for anyone: a parallel test may
        take it. Take a fresh one, held, and point the internal file at it."""
        old = self.port
        self.port, self.port_holder = held_port()
        if os.path.exists(self.internal_file):
            with open(self.internal_file, encoding="utf-8", newline="") as f:
                text = f.read()
            moved = re.sub(r"(?m)^port = %d$" % old, "port = %d" % self.port, text)
            if moved != text:
                with open(self.internal_file, "w", encoding="utf-8", newline="") as f:
                    f.write(moved)

    def stop_service_output(self):
        """Stops the service and returns what it printed (stdout, stderr)."""
        if self.service is None:
            return "", ""
        service, self.service = self.service, None
        service.send_signal(signal.SIGTERM)
        try:
            out, err = service.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            service.kill()
            out, err = service.communicate()
        check_ended_by_itself(service, sent=(signal.SIGTERM, signal.SIGKILL))
        return out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def files_text(self, skip=()):
        """Every file below the machine's root folder (logs, data folder,
        configuration) as (path, text), except the test hooks named in skip."""
        found = []
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                if path in skip:
                    continue
                with open(path, "rb") as f:
                    found.append((path, f.read().decode("utf-8", "replace")))
        return found

    def close(self):
        self.stop_service()
        if self.port_holder is not None:
            self.port_holder.close()
            self.port_holder = None
        shutil.rmtree(self.root, ignore_errors=True)
