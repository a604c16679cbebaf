"""Start-up failures, as a new user meets them: every program of the client
(QuillonCLI, and QuillonClient where it is built) ends with status 1 and one
line, never by a signal.

One table; each row sets its condition up on a Machine, whose data folder
lies where the variant keeps it (the product: below the current folder; the
win32 stand-in: below ALLUSERSPROFILE; the darwin stand-in: below the
system root's Library), and says which status each variant ends with. The
rows that need another user or a mount namespace run under setpriv and
unshare, on copies of the binaries in a world-readable folder (a checkout
may not be readable by other users)."""

import functools
import grp
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness
from harness import CLI, Machine, check_ended_by_itself, variant_binary

# The programs under test: the command-line program, and the desktop
# application when QUILLON_CLIENT names it (every row fails before a window
# would open, so no display is needed).
PROGRAMS = [CLI] + ([os.environ["QUILLON_CLIENT"]] if os.environ.get("QUILLON_CLIENT") else [])

# The variants this run covers: the product ("product") and the stand-ins
# built beside it. An installed product has no stand-ins beside it.
VARIANTS = [v.strip() for v in os.environ.get("QUILLON_FAILURE_VARIANTS",
                                               "product,win32,darwin").split(",") if v.strip()]
# A preload library whose RAND_bytes fails: the first call to OpenSSL after
# its start-up (the internal token) fails.
RANDOM_SHIM = os.environ.get("QUILLON_FAILING_RANDOM_SHIM", "")
# Set for builds with sanitizers, whose runtimes read /proc to find the
# program and its stacks (without it they report stack overflows that are not).
SANITIZED = bool(os.environ.get("QUILLON_SANITIZED"))
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
# An account this machine's passwd does not know.
UNKNOWN_ID = "48213"

# What the FIPS switch prints before anything else; not part of the outcome.
FIPS_LINE = re.compile(r"^(linux|win32|darwin)$|^(Open ssl version set\.)?FIPS mode val=[01]$")


def startup_failed(path=None):
    """The one line of a start-up failure, naming path when given; PROGRAM
    stands for the program's name."""
    tail = r" \[%s\]" % re.escape(path) if path else ""
    return r"^PROGRAM: start-up failed: [^\n]+%s$" % tail


def no_section(path):
    return r"No section found in config file=%s\.Exiting\.$" % re.escape(path)


ALL_ONE = {"product": 1, "win32": 1, "darwin": 1}


class Run:
    """How one row starts the program: arguments, the environment's changes
    (None removes a variable), the working folder, a wrapper command."""

    def __init__(self, args=(), env=None, cwd=None, wrapper=(), preload=None):
        self.args, self.env, self.cwd = list(args), dict(env or {}), cwd
        self.wrapper, self.preload = list(wrapper), preload


def make_file(path, text="not a folder\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def write_cfg(text, *args):
    def setup(m):
        m.write_client_cfg(text)
        return Run(args), no_section(m.client_cfg)
    return setup


def cfg_is_a_folder(m):
    os.makedirs(m.client_cfg)
    return Run(), startup_failed(m.client_cfg)


def data_folder_is_a_file(m):
    make_file(m.data)
    return Run(), startup_failed(m.data)


def logs_is_a_file(m):
    make_file(os.path.join(m.data, "logs"))
    return Run(), startup_failed(os.path.join(m.data, "logs"))


def dot_quillon_is_a_file(m):
    make_file(os.path.join(m.home, ".Quillon"))
    return Run(), startup_failed(os.path.join(m.home, ".Quillon", "UI"))


def home_is_a_file(m):
    home = os.path.join(m.root, "home-file")
    make_file(home)
    return Run(env={"HOME": home}), startup_failed(os.path.join(home, ".Quillon", "UI"))


def ordinary_user_in_unwritable_folder(m):
    # Everything below the machine's root belongs to root and is only
    # readable: the home, the product's current folder "/", the stand-ins'
    # data roots.
    for folder, _, _ in os.walk(m.root):
        os.chmod(folder, 0o755)
    nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    return Run(["-h"], cwd="/", wrapper=nobody), startup_failed(
        os.path.join(m.home, ".Quillon", "UI"))


def ordinary_user_whose_data_root_is_not_writable(m):
    # The home is the user's own, the data root (root's, only readable) is
    # not: the data folder cannot be made, which loading ignores, and the
    # first file written in it names its own path and that cause.
    os.makedirs(data_root(m), exist_ok=True)
    for folder, _, _ in os.walk(m.root):
        os.chmod(folder, 0o755)
    os.chown(m.home, pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
    nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    return Run(wrapper=nobody), (r"^PROGRAM: start-up failed: [^\n]*Permission denied \[%s\]$"
                                 % re.escape(m.client_cfg))


def user_without_passwd_entry(m):
    for folder, _, _ in os.walk(m.root):
        os.chmod(folder, 0o777)  # writable: only the missing home is at fault
    unknown = ["setpriv", "--reuid=" + UNKNOWN_ID, "--regid=" + UNKNOWN_ID, "--clear-groups", "--"]
    return Run(["-h"], env={"HOME": None}, wrapper=unknown), startup_failed()


def current_folder_deleted(m):
    gone = os.path.join(m.root, "gone")
    os.makedirs(gone)
    shell = ["sh", "-c", 'cd "$1" && rmdir "$1" && shift && exec "$@"', "sh", gone]
    return Run(wrapper=shell), startup_failed()


def data_root(m):
    """The folder the variant's data folder is made in: the current folder
    (product), ALLUSERSPROFILE (win32), the system root (darwin)."""
    if m.variant is None:
        return m.cwd
    return os.path.join(m.root, harness.VARIANTS[m.variant]["data"][0])


def data_root_read_only(m):
    # A read-only bind mount, in a mount namespace of the program's own; the
    # working folder is entered again, so that it is the mounted one.
    root = data_root(m)
    os.makedirs(root, exist_ok=True)
    shell = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && cd "$PWD" && shift '
             '&& exec "$@"', "sh", root]
    return Run(wrapper=shell), startup_failed(m.data)


def proc_not_mounted(m):
    shell = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'umount -l /proc && exec "$@"', "sh"]
    return Run(wrapper=shell), startup_failed("/proc/self/exe")


@functools.lru_cache(maxsize=None)
def private_mount_namespace_missing():
    """Why unshare cannot give a row a mount namespace whose mounts stay its
    own, or None when it can. It makes every mount private first, which needs
    / to be a mount point; where it is not (a chroot into a plain folder),
    the rows are skipped: a namespace whose mounts stay shared would carry the
    read-only remount and the unmount of /proc to the machine's own."""
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True, timeout=harness.RUN_TIMEOUT)
    if probe.returncode == 0:
        return None
    try:
        with open("/proc/self/mountinfo") as f:
            root_mounted = any(line.split()[4] == "/" for line in f if len(line.split()) > 4)
    except OSError:
        root_mounted = True
    if not root_mounted:
        return "/ is not a mount point (bind-mount the chroot on itself): no private mount namespace"
    return "no private mount namespace: " + (probe.stderr.strip().splitlines() or ["unshare failed"])[-1]


def random_generator_fails(m):
    return Run(preload=RANDOM_SHIM), startup_failed()


# name, setup (gives the run and the expected line), status per variant,
# what the row needs.
ROWS = [
    ("client.cfg empty", write_cfg(""), ALL_ONE, ()),
    ("client.cfg blank lines only", write_cfg("\n  \n\t\n"), ALL_ONE, ()),
    ("client.cfg comments only", write_cfg("# a comment\n; another\n"), ALL_ONE, ()),
    ("client.cfg empty, with -h", write_cfg("", "-h"), ALL_ONE, ()),
    ("client.cfg a folder", cfg_is_a_folder, ALL_ONE, ()),
    ("data folder a file", data_folder_is_a_file, ALL_ONE, ()),
    ("logs a file", logs_is_a_file, ALL_ONE, ()),
    ("~/.Quillon a file", dot_quillon_is_a_file, ALL_ONE, ()),
    ("HOME a file", home_is_a_file, ALL_ONE, ()),
    ("ordinary user in a folder it may not write", ordinary_user_in_unwritable_folder, ALL_ONE,
     ("root",)),
    ("ordinary user whose data root it may not write", ordinary_user_whose_data_root_is_not_writable,
     ALL_ONE, ("root",)),
    ("user id without passwd entry, HOME unset", user_without_passwd_entry, ALL_ONE, ("root",)),
    ("current folder deleted", current_folder_deleted, ALL_ONE, ()),
    ("current folder (the data root) on a read-only file system", data_root_read_only, ALL_ONE,
     ("root", "mountns")),
    ("/proc not mounted", proc_not_mounted, ALL_ONE, ("root", "proc", "mountns")),
    ("the random generator fails", random_generator_fails, ALL_ONE, ("shim",)),
]


class FailureTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Copies of the binaries in a folder every user may read and run.
        cls.bin_dir = tempfile.mkdtemp(prefix="quillon-bin-")
        os.chmod(cls.bin_dir, 0o755)
        cls.binaries = {}
        for program in PROGRAMS:
            for variant in VARIANTS:
                source = program if variant == "product" else variant_binary(program, variant)
                target = os.path.join(cls.bin_dir, os.path.basename(source))
                shutil.copy2(source, target)
                os.chmod(target, 0o755)
                cls.binaries[os.path.basename(program), variant] = target

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.bin_dir, ignore_errors=True)

    def missing(self, needs):
        if "root" in needs and not IS_ROOT:
            return "needs root (setpriv, unshare)"
        if "shim" in needs and not RANDOM_SHIM:
            return "no failing random shim built"
        if "proc" in needs and SANITIZED:
            return "the sanitizer runtime itself needs /proc"
        if "mountns" in needs:
            return private_mount_namespace_missing()
        return None

    def run_row(self, m, binary, run):
        env = m.env()
        for name, value in run.env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if run.preload:
            env["LD_PRELOAD"] = run.preload
            # AddressSanitizer wants its runtime first; the shim replaces only
            # OpenSSL's random bytes, so the order does not matter here.
            env["ASAN_OPTIONS"] = ":".join(
                filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        proc = subprocess.run(run.wrapper + [binary] + run.args, cwd=run.cwd or m.cwd, env=env,
                              capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=harness.RUN_TIMEOUT)
        return proc

    def test_every_start_up_failure_ends_with_status_1_and_one_line(self):
        for (program, variant), binary in self.binaries.items():
            for name, setup, statuses, needs in ROWS:
                with self.subTest(row=name, program=program, variant=variant):
                    reason = self.missing(needs)
                    if reason:
                        self.skipTest(reason)
                    m = Machine(None if variant == "product" else variant)
                    try:
                        run, expected = setup(m)
                        proc = self.run_row(m, binary, run)
                    finally:
                        m.close()
                    expected = expected.replace("PROGRAM", re.escape(program))
                    out = proc.stdout.decode("utf-8", "replace")
                    err = proc.stderr.decode("utf-8", "replace")
                    context = "status=%s stdout=%r stderr=%r" % (proc.returncode, out, err)
                    check_ended_by_itself(proc, what="%s: %s (%s)" % (name, program, variant))
                    self.assertEqual(proc.returncode, statuses[variant], context)
                    lines = [line for line in (out + err).splitlines()
                             if not FIPS_LINE.match(line)]
                    self.assertEqual(len(lines), 1, context)
                    self.assertRegex(lines[0], expected, context)

    def test_the_product_carries_no_unwinder_of_its_own(self):
        # One unwinder per process: glibc loads the shared libgcc_s to unwind
        # its own frames, and a second one linked into the program makes it
        # abort on the program's frames.
        symbols = subprocess.run(["readelf", "-Ws", "--dyn-syms", CLI], capture_output=True,
                                 text=True, check=True, timeout=60).stdout
        defined = [line.split()[-1] for line in symbols.splitlines()
                   if re.search(r"\b_Unwind_(RaiseException|Resume|SetGR)\b", line)
                   and " UND " not in line]
        self.assertEqual(defined, [])
        needed = subprocess.run(["readelf", "-d", CLI], capture_output=True, text=True,
                                check=True, timeout=60).stdout
        self.assertIn("libgcc_s.so.1", needed)


if __name__ == "__main__":
    unittest.main()
