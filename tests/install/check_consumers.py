#!/usr/bin/env python3
"""Components built against the installed SDK, run as their developers would.

The own-main consumer is built twice: with CMake and from pkg-config's flags
(tests/install/consumers/pkg_config.sh).

  check_consumers.py --build-dir B --source-dir S --work W [--fips-consumer F]

Installs the build tree into W/prefix, builds tests/install/consumers
against it and runs each consumer from a folder of its own; checks that the
target with two platforms is refused. --fips-consumer names the same
own-main consumer built in the tree on the Windows stand-in platform, the
only one of this machine whose FIPS switch can fail.
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None
BAD_OPENSSL_CONF = """openssl_conf = settings
[settings]
providers = providers
[providers]
planted = planted
[planted]
module = /nonexistent/planted.so
activate = 1
"""
NO_START = ("caught: the Quillon library was used before quillon::start_program(argc, argv): "
            "call it first in main()")
ANNOUNCEMENT = "quillon: the development platform (development trust settings), not for shipped programs"


def run(argv, cwd, env=None, timeout=120):
    full_env = dict(os.environ, HOME=cwd)
    full_env.pop("OPENSSL_CONF", None)
    full_env.update(env or {})
    return subprocess.run(argv, cwd=cwd, env=full_env, capture_output=True, text=True,
                          timeout=timeout, check=False)


def setUpModule():
    work = ARGS.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix], check=True,
                   capture_output=True)
    for name, source in (("consumers", ""), ("refused", "refused")):
        ARGS.__dict__[name] = os.path.join(work, name)
    configure = ["cmake", "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
                 "-DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=ON"]
    subprocess.run(configure + ["-S", os.path.join(ARGS.source_dir, "tests/install/consumers"),
                                "-B", ARGS.consumers], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ARGS.consumers], check=True, capture_output=True)
    subprocess.run(["sh", os.path.join(ARGS.source_dir, "tests/install/consumers/pkg_config.sh"),
                    prefix, os.path.join(ARGS.consumers, "own_main_pkg_config")], check=True)
    ARGS.refused_result = subprocess.run(
        configure + ["-S", os.path.join(ARGS.source_dir, "tests/install/consumers/refused"),
                     "-B", ARGS.refused], capture_output=True, text=True, check=False)
    with open(os.path.join(work, "bad-openssl.cnf"), "w", encoding="utf-8") as f:
        f.write(BAD_OPENSSL_CONF)


class OwnMain(unittest.TestCase):
    """Quillon::common alone, a main() of its own that catches std::exception."""

    def folder(self, name, empty_files=()):
        cwd = os.path.join(ARGS.work, "run", self.id().rsplit(".", 1)[-1], name)
        shutil.rmtree(cwd, ignore_errors=True)
        data = os.path.join(cwd, "Nimbrel", "Quillon")
        os.makedirs(data)
        for file in empty_files:
            open(os.path.join(data, file), "w", encoding="utf-8").close()
        return cwd

    def test_cases(self):
        for program in ("own_main", "own_main_pkg_config"):
            with self.subTest(program):
                self.check_cases(program)

    def check_cases(self, program):
        conf = {"OPENSSL_CONF": os.path.join(ARGS.work, "bad-openssl.cnf")}
        # name, argument, files left empty, environment, status, stdout, a stderr line
        cases = [
            ("started", "start", (), {}, 0, "ok\n", None),
            ("started, a planted OPENSSL_CONF", "start", (), conf, 0, "ok\n", None),
            ("no start-up call", "nostart", (), {}, 1, NO_START, None),
            ("no start-up call, a planted OPENSSL_CONF", "nostart", (), conf, 1, NO_START, None),
            ("empty client.cfg", "start", ("client.cfg",), {}, 1,
             "caught: No section found in config file=", "No section found in config file="),
            ("empty internal, the local service's client", "internal", ("internal",), {}, 1,
             "caught: No section found in config file=", "No section found in config file="),
            ("empty client.cfg on a worker thread", "thread", ("client.cfg",), {}, 1,
             "caught: No section found in config file=", "No section found in config file="),
        ]
        for name, argument, empty, env, status, out, err in cases:
            with self.subTest(name):
                cwd = self.folder(program + "-" + name.replace(" ", "_").replace(",", ""), empty)
                got = run([os.path.join(ARGS.consumers, program), argument], cwd, env)
                self.assertEqual(got.returncode, status, got)
                self.assertTrue(got.stdout.startswith(out), got)
                if err is None:
                    self.assertEqual(got.stderr, "", got)
                else:
                    lines = got.stderr.splitlines()
                    self.assertEqual(len(lines), 1, got)
                    self.assertTrue(lines[0].startswith(err) and lines[0].endswith(".Exiting."), got)
                    # The exit request's text is the reported message.
                    self.assertEqual(got.stdout, "caught: " + lines[0] + "\n", got)

    @unittest.skipUnless(os.environ.get("QUILLON_FIPS_CONSUMER"), "no FIPS consumer given")
    def test_fips_failure(self):
        cwd = self.folder("fips")
        empty = os.path.join(cwd, "no-module")
        os.makedirs(empty)
        got = run([os.environ["QUILLON_FIPS_CONSUMER"], "fips"], cwd,
                  {"QUILLON_FIPS_MODULE_DIR": empty})
        failure = "Error while setting the fips mode,cannot set it to 1.Exiting."
        self.assertEqual(got.returncode, 1, got)
        self.assertEqual(got.stdout, f"win32\nOpen ssl version set.FIPS mode val=0\n{failure}\n"
                         f"caught: {failure}\n", got)

    def test_development_platform_says_so_once(self):
        cwd = self.folder("dev")
        got = run([os.path.join(ARGS.consumers, "own_main_dev"), "fips"], cwd)
        self.assertEqual(got.returncode, 0, got)
        self.assertEqual(got.stdout, "linux\nok\n", got)
        self.assertEqual(got.stderr, ANNOUNCEMENT + "\n", got)


class OwnTests(unittest.TestCase):
    """A component's tests on Quillon::testing: every hook reaches the library."""

    def test_hooks_reach_the_library(self):
        cwd = self.folder("own_tests")
        got = run([os.path.join(ARGS.consumers, "own_tests")], cwd)
        self.assertEqual(got.returncode, 0, got)
        self.assertEqual(got.stdout, "config read pause: counted\napp paths: computed again\n"
                         "request layer: reset\n", got)
        self.assertEqual(got.stderr, ANNOUNCEMENT + "\n", got)

    folder = OwnMain.folder


class Targets(unittest.TestCase):
    def test_two_platforms_are_refused(self):
        got = ARGS.refused_result
        self.assertNotEqual(got.returncode, 0, got)
        self.assertIn('The INTERFACE_QUILLON_PLATFORM property of "Quillon::platform_dev"',
                      got.stderr.replace("\n", " "), got)


class OwnLibcurl(unittest.TestCase):
    """Debian's libcurl beside the SDK, listed first and last."""

    def test_each_on_its_own_copy(self):
        for program in ("own_curl_first", "own_curl_last"):
            with self.subTest(program):
                path = os.path.join(ARGS.consumers, program)
                dynamic = subprocess.run(["nm", "-D", "--undefined-only", path], capture_output=True,
                                         text=True, check=True).stdout.split()
                from_so = sorted(s.split("@")[0] for s in dynamic if "curl" in s.lower())
                # Only the consumer's own three calls reach libcurl.so.4.
                self.assertEqual(from_so, ["curl_easy_cleanup", "curl_easy_init", "curl_version"])
                local = subprocess.run(["nm", path], capture_output=True, text=True,
                                       check=True).stdout
                self.assertRegex(local, r" [tT] quillon_curl_easy_perform\n")
                got = run([path], self.folder(program))
                self.assertEqual(got.returncode, 0, got)
                lines = dict(line.split(": ", 1) for line in got.stdout.splitlines())
                self.assertIn("nghttp2", lines["own"])  # Debian's
                self.assertRegex(lines["sdk"], r"^libcurl/[0-9.]+ OpenSSL/[0-9.]+$")  # the SDK's
                self.assertTrue(lines["request"].startswith("Couldn't connect to server"), got)

    folder = OwnMain.folder


class SharedLibraries(unittest.TestCase):
    def test_two_in_one_process_export_only_their_own(self):
        plugins = [os.path.join(ARGS.consumers, f"libplugin_{x}.so") for x in "ab"]
        got = run([os.path.join(ARGS.consumers, "plugin_host")] + plugins, ARGS.work)
        self.assertEqual(got.returncode, 0, got)
        self.assertEqual(got.stdout, "plugin_a linux cGx1Z2luX2E=\nplugin_b linux cGx1Z2luX2I=\n")
        for plugin, name in zip(plugins, ("plugin_a", "plugin_b")):
            symbols = subprocess.run(["nm", "-D", "--defined-only", plugin], capture_output=True,
                                     text=True, check=True).stdout.split()
            self.assertEqual([s for s in symbols[2::3]], [f"{name}_answer"], symbols)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
