"""ensure_deb_src (scripts/lib/deb_src.sh) against the ways a Debian 12
machine names its archive.

Every row runs in an apt root of its own: APT_CONFIG points at a
configuration in a temporary folder that moves every apt folder there, so the
machine's apt is never read or written. The archives are local `file:`
archives made here (Sources by dpkg-scansources, an InRelease signed with a
key made for the run: "Debian's" one, which the root's trusted keyrings and a
file named debian-archive-keyring.gpg hold, or a vendor's), so the entries
look as on a real machine, an apt-get update in that root reads what the
script wrote, and
apt-cache showsrc finds the source package only when a deb-src entry for the
Debian archive works."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.environ.get("QUILLON_DEB_SRC_SCRIPT") or os.path.join(HERE, "..", "..", "scripts", "lib", "deb_src.sh")
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
PROBE = "quillon-probe"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(textwrap.dedent(text).lstrip("\n"))


class Keys:
    """Two signing keys made once for the run: Debian's and a vendor's."""

    def __init__(self, tmp):
        self.home = os.path.join(tmp, "gnupg")
        os.makedirs(self.home, mode=0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)
        self.fingerprints = {}
        for who in ("debian", "vendor"):
            self.gpg("--quick-gen-key", "%s test archive <%s@localhost>" % (who, who), "ed25519", "sign", "never")
            listing = self.gpg("--with-colons", "--list-keys", "%s@localhost" % who)
            self.fingerprints[who] = [l.split(":")[9] for l in listing.splitlines() if l.startswith("fpr:")][0]

    def gpg(self, *args):
        return subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--pinentry-mode", "loopback"] + list(args),
                              env=self.env, capture_output=True, text=True, check=True).stdout

    def export(self, who, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.gpg("--output", path, "--export", self.fingerprints[who])

    def sign(self, who, release, inrelease):
        self.gpg("--yes", "--local-user", self.fingerprints[who], "--output", inrelease, "--clearsign", release)

    def stop(self):
        subprocess.run(["gpgconf", "--kill", "all"], env=self.env, capture_output=True)


def make_archive(top, suites, keys, who):
    """An archive in top, signed with who's key; suites maps each suite to
    the source package its Sources index lists, or None for a suite without
    source index."""
    for suite, package in suites.items():
        dist = os.path.join(top, "dists", suite)
        files = {"main/binary-%s/Packages" % ARCH: ""}
        if package:
            pool = os.path.join(top, "pool", "main", package)
            write(os.path.join(pool, "%s_1.0.dsc" % package), """
                Format: 3.0 (native)
                Source: %s
                Binary: %s
                Architecture: any
                Version: 1.0
                Maintainer: Nobody <nobody@localhost>
                Files:
                 d41d8cd98f00b204e9800998ecf8427e 0 %s_1.0.tar.xz
                """ % (package, package, package))
            scan = subprocess.run(["dpkg-scansources", "pool"], cwd=top, capture_output=True, text=True, check=True)
            files["main/source/Sources"] = scan.stdout
        lines = ["Origin: Test", "Suite: %s" % suite, "Codename: %s" % suite,
                 "Date: Sat, 01 Jan 2000 00:00:00 UTC",
                 "Architectures: %s" % ARCH, "Components: main", "SHA256:"]
        for name, body in files.items():
            write(os.path.join(dist, name), body)
            lines.append(" %s %d %s" % (hashlib.sha256(body.encode()).hexdigest(), len(body.encode()), name))
        write(os.path.join(dist, "Release"), "\n".join(lines) + "\n")
        keys.sign(who, os.path.join(dist, "Release"), os.path.join(dist, "InRelease"))


class AptRoot:
    """A private apt root below a temporary folder, and its archives:
    D (Debian, with a second mirror D2), S (Debian's security archive),
    V (another vendor), N (a Debian mirror that serves no sources)."""

    def __init__(self, tmp, keys):
        self.tmp = tmp
        self.etc = os.path.join(tmp, "etc", "apt")
        self.parts = os.path.join(self.etc, "sources.list.d")
        self.sourcelist = os.path.join(self.etc, "sources.list")
        for d in ("sources.list.d", "apt.conf.d", "preferences.d", "trusted.gpg.d"):
            os.makedirs(os.path.join(self.etc, d))
        for d in ("var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/log/apt"):
            os.makedirs(os.path.join(tmp, d))
        write(os.path.join(tmp, "var/lib/dpkg/status"), "")
        self.config = os.path.join(tmp, "apt.conf")
        write(self.config, """
            Dir::Etc "%(etc)s/";
            Dir::Etc::main "%(etc)s/apt.conf";
            Dir::Etc::parts "%(etc)s/apt.conf.d/";
            Dir::Etc::sourcelist "%(etc)s/sources.list";
            Dir::Etc::sourceparts "%(etc)s/sources.list.d/";
            Dir::Etc::preferences "%(etc)s/preferences";
            Dir::Etc::preferencesparts "%(etc)s/preferences.d/";
            Dir::Etc::trusted "%(etc)s/trusted.gpg";
            Dir::Etc::trustedparts "%(etc)s/trusted.gpg.d/";
            Dir::State "%(tmp)s/var/lib/apt/";
            Dir::State::status "%(tmp)s/var/lib/dpkg/status";
            Dir::Cache "%(tmp)s/var/cache/apt/";
            Dir::Log "%(tmp)s/var/log/apt/";
            APT::Architecture "%(arch)s";
            APT::Architectures { "%(arch)s"; };
            APT::Sandbox::User "root";
            Acquire::Languages "none";
            """ % {"etc": self.etc, "tmp": tmp, "arch": ARCH})
        self.env = dict(os.environ, APT_CONFIG=self.config, LC_ALL="C")
        a = os.path.join(tmp, "archives")
        self.D, self.D2, self.S, self.V, self.N = ("file:" + os.path.join(a, n) for n in ("debian", "debian2", "security", "vendor", "nosrc"))
        make_archive(os.path.join(a, "debian"), {"bookworm": PROBE, "bookworm-updates": None}, keys, "debian")
        make_archive(os.path.join(a, "debian2"), {"bookworm": PROBE}, keys, "debian")
        make_archive(os.path.join(a, "security"), {"bookworm-security": None}, keys, "debian")
        make_archive(os.path.join(a, "vendor"), {"bookworm": "vendor-tool"}, keys, "vendor")
        make_archive(os.path.join(a, "nosrc"), {"bookworm": None}, keys, "debian")
        # Debian's key as the system keyrings and debian-archive-keyring hold it.
        keys.export("debian", os.path.join(self.etc, "trusted.gpg.d", "debian-archive-bookworm.gpg"))
        self.debian_keyring = os.path.join(tmp, "usr/share/keyrings/debian-archive-keyring.gpg")
        keys.export("debian", self.debian_keyring)
        self.vendor_keyring = os.path.join(tmp, "usr/share/keyrings/vendor-archive-keyring.gpg")
        keys.export("vendor", self.vendor_keyring)

    def files(self):
        """Every sources file: path -> (text, mtime)."""
        out = {}
        paths = [self.sourcelist] + [os.path.join(self.parts, n) for n in os.listdir(self.parts)]
        for p in paths:
            if os.path.isfile(p):
                with open(p) as f:
                    out[p] = (f.read(), os.stat(p).st_mtime_ns)
        return out

    def ensure(self):
        return subprocess.run(["bash", "-c", 'set -euo pipefail; source "$1"; ensure_deb_src', "bash", SCRIPT],
                              env=self.env, capture_output=True, text=True, timeout=120)

    def apt(self, *args):
        return subprocess.run(["apt-get", "-q"] + list(args), env=self.env, capture_output=True, text=True, timeout=120)


def debootstrap(r):
    # What debootstrap and a minimal install write: one-line entries without
    # options, signed by the system keyrings.
    write(r.sourcelist, """
        deb %s bookworm main
        deb %s bookworm-updates main
        deb %s bookworm-security main
        """ % (r.D, r.D, r.S))


def debian_sources(r, suites="bookworm bookworm-updates", extra=""):
    # The deb822 file of Debian's cloud images and containers.
    write(os.path.join(r.parts, "debian.sources"), """
        Types: deb
        URIs: %s
        Suites: %s
        Components: main
        Signed-By: %s

        Types: deb
        URIs: %s
        Suites: bookworm-security
        Components: main
        Signed-By: %s
        """ % (r.D, suites, r.debian_keyring, r.S, r.debian_keyring) + extra)


def installer_with_deb_src(r):
    debootstrap(r)
    with open(r.sourcelist, "a") as f:
        f.write("deb-src %s bookworm main\n" % r.D)


def list_file_with_deb_src(r):
    write(os.path.join(r.parts, "debian.list"), """
        # Debian, as a mirror tool writes it
        deb [ arch=%s ] %s bookworm main
        deb-src [ ] %s/ bookworm main
        """ % (ARCH, r.D, r.D))


def disabled_stanza(r):
    debian_sources(r, extra="""
        Types: deb-src
        URIs: %s
        Suites: bookworm
        Components: main
        Enabled: no
        """ % r.D)


def updates_first(r):
    debian_sources(r, suites="bookworm-updates bookworm")


def case_and_multiline(r):
    write(os.path.join(r.parts, "debian.sources"), """
        # field names in any case, a Signed-By on a line of its own
        types: deb
        uris: %s
        suites: bookworm
        components: main
        signed-by:
         %s
        """ % (r.D, r.debian_keyring))


def several_uris(r):
    write(os.path.join(r.parts, "debian.sources"), """
        Types: deb
        URIs: %s %s
        Suites: bookworm
        Components: main
        Signed-By: %s
        """ % (r.D, r.D2, r.debian_keyring))


def vendor_deb_src(r):
    debootstrap(r)
    write(os.path.join(r.parts, "vendor.list"), """
        deb [signed-by=%s] %s bookworm main
        deb-src [signed-by=%s] %s bookworm main
        """ % (r.vendor_keyring, r.V, r.vendor_keyring, r.V))


def mixture(r):
    # The release as one line, security as a stanza.
    write(r.sourcelist, "deb %s bookworm main\n" % r.D)
    write(os.path.join(r.parts, "security.sources"), """
        Types: deb
        URIs: %s
        Suites: bookworm-security
        Components: main
        """ % r.S)


def malformed(r):
    debootstrap(r)
    write(os.path.join(r.parts, "broken.sources"), "deb-src %s bookworm main\n" % r.D)


def earlier_leftover(r):
    # What an earlier version of the script wrote: one-line entries in a
    # deb822 file, which apt rejects.
    debootstrap(r)
    write(os.path.join(r.parts, "quillon-deb-src.sources"), "deb-src %s bookworm main\n" % r.D)


def no_sources_served(r):
    write(r.sourcelist, "deb %s bookworm main\n" % r.N)


def vendor_only(r):
    write(r.sourcelist, "deb [signed-by=%s] %s bookworm main\n" % (r.vendor_keyring, r.V))


OURS_LIST = "quillon-deb-src.list"
OURS_SOURCES = "quillon-deb-src.sources"

# name, layout, status, the file the script leaves (None: nothing new), and
# what the file holds (each a substring; "{D}" stands for the Debian archive).
ROWS = [
    ("debootstrap's one-line sources.list", debootstrap, 0, OURS_LIST,
     ["deb-src {D} bookworm main\n"]),
    ("deb822 debian.sources of cloud images and containers", debian_sources, 0, OURS_SOURCES,
     ["Types: deb-src\nURIs: {D}\nSuites: bookworm\nComponents: main\nSigned-By: {K}\n"]),
    ("the installer's one-line file with deb-src lines", installer_with_deb_src, 0, None, []),
    ("a .list file with deb-src", list_file_with_deb_src, 0, None, []),
    ("a disabled deb-src stanza", disabled_stanza, 0, OURS_SOURCES, ["Suites: bookworm\n"]),
    ("a stanza whose first suite is -updates", updates_first, 0, OURS_SOURCES, ["Suites: bookworm\n"]),
    ("field names in any case, multi-line Signed-By", case_and_multiline, 0, OURS_SOURCES,
     ["signed-by:\n {K}\n"]),
    ("several URIs in one stanza", several_uris, 0, OURS_SOURCES, ["URIs: {D}\n", "URIs: {D2}\n"]),
    ("a non-Debian vendor's deb-src", vendor_deb_src, 0, OURS_LIST, ["deb-src {D} bookworm main\n"]),
    ("one-line release and a deb822 security stanza", mixture, 0, OURS_LIST, ["deb-src {D} bookworm main\n"]),
    ("a malformed sources file", malformed, 1, None, ["apt cannot read this machine's sources"]),
    ("an earlier version's one-line .sources file", earlier_leftover, 0, OURS_LIST,
     ["deb-src {D} bookworm main\n"]),
    ("a Debian mirror that serves no sources", no_sources_served, 1, None,
     ["no deb-src entry could be made from this machine's apt sources", "served no source index"]),
    ("only another vendor's archive", vendor_only, 1, None, ["no Debian archive"]),
    ("no apt sources at all", lambda r: None, 1, None, ["no Debian archive", "(no deb entry)"]),
]


class DebSrcTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.keys = Keys(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        cls.keys.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_row(self, name, layout, status, written, expected):
        with tempfile.TemporaryDirectory() as tmp:
            r = AptRoot(tmp, self.keys)
            layout(r)
            before = r.files()
            first = r.ensure()
            out = first.stderr + first.stdout
            self.assertEqual(first.returncode != 0, status != 0, out)
            after = r.files()
            new = {p for p in after if before.get(p) != after[p]}
            gone = set(before) - set(after)
            subs = {"{D}": r.D, "{D2}": r.D2, "{K}": r.debian_keyring}

            def fill(s):
                for k, v in subs.items():
                    s = s.replace(k, v)
                return s
            if written is None:
                self.assertEqual(new, set(), out)
            else:
                self.assertEqual(new, {os.path.join(r.parts, written)}, out)
                text = after[os.path.join(r.parts, written)][0]
                self.assertTrue(text.startswith("# Written by the Quillon build scripts"), text)
                for e in expected:
                    self.assertIn(fill(e), text)
            if status != 0:
                for e in expected:
                    self.assertIn(fill(e), out)
                # Failure leaves the sources as they were (the malformed file
                # is the machine's own).
                self.assertEqual(gone, set(), out)
            # apt reads the whole root's sources.
            update = r.apt("update")
            if layout is not malformed:
                self.assertEqual(update.returncode, 0, out + update.stdout + update.stderr)
                for line in (update.stdout + update.stderr).splitlines():
                    self.assertFalse(line.startswith(("E:", "W:")), out + update.stdout + update.stderr)
            if status != 0:
                return
            show = r.apt("source", "--print-uris", PROBE)
            self.assertEqual(show.returncode, 0, out + show.stdout + show.stderr)
            self.assertIn("%s_1.0.dsc" % PROBE, show.stdout)
            # A second run writes nothing and prints nothing.
            again = r.ensure()
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(r.files(), after)
            self.assertEqual(again.stderr + again.stdout, "")


for row in ROWS:
    def case(self, row=row):
        self.run_row(*row)
    setattr(DebSrcTable, "test_" + "".join(c if c.isalnum() else "_" for c in row[0].lower()).strip("_"), case)


if __name__ == "__main__":
    unittest.main()
