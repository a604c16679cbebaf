"""Differential tests: this machine's python3 standard library (argparse,
configparser, json, int, str, str.strip) and the program's own texts
(pytext_probe, given as the first argument) on the same generated inputs.
Seeds are fixed, so every run sees the same inputs.

Where the client departs from the library on purpose, the generators leave
the case out and a test of its own pins the departure down:

1. A refused choice stands in single quotes whatever it holds ('it's'); the
   library's repr switches to double quotes or escapes the quote.
2. The help column stays at 25 at any width; the library moves it left on
   terminals narrower than 46 columns.
3. The help heading is "optional arguments:"; the library (3.10 and later)
   writes "options:".
4. The INI reader skips a UTF-8 byte order mark at the start of the file;
   the library reads it as part of the first line and refuses the file.
5. "[DEFAULT]" is an ordinary section; the library gives it a meaning of
   its own.
6. A JSON \\u escape of a lone surrogate becomes U+FFFD, and a leading
   UTF-8 byte order mark is skipped; the library keeps the lone surrogate
   (which UTF-8 cannot hold) and refuses the mark in a text.
"""

import argparse
import configparser
import contextlib
import io
import json
import os
import random
import struct
import subprocess
import sys
import unittest

PROBE = None
TIMEOUT = 240


def probe(requests):
    """Runs the probe once on many requests; returns their answers."""
    lines = "".join(json.dumps(r) + "\n" for r in requests)
    proc = subprocess.run([PROBE], input=lines.encode(), capture_output=True,
                          timeout=TIMEOUT, check=True)
    answers = [json.loads(line)["out"] for line in proc.stdout.decode().splitlines()]
    assert len(answers) == len(requests), proc.stderr
    return answers


def b(text):
    """Bytes of a text whose lone surrogates stand for stray bytes."""
    return text.encode("utf-8", "surrogateescape")


def t(data):
    return data.decode("utf-8", "surrogateescape")


def unhex(value):
    return None if value is None else bytes.fromhex(value)


# Characters the generators draw from: ASCII, every kind of white space the
# library knows, look-alikes that are not white space, digits of other
# scripts, quotes, escapes, unprintable and astral characters.
POOL = (list("aZ09_+-.:=;#[] ") + ["\t", "\n", "\r", "\x0b", "\x0c", "\x1c", "\x1f", "\x85",
        "\xa0", "\u1680", "\u2000", "\u200a", "\u200b", "\u2028", "\u2029", "\u202f", "\u205f",
        "\u3000", "\ufeff", "\u180e", "\x00", "\x7f", "\\", "'", '"', "\xe9", "\u0130", "\u1e9e",
        "\u03a3", "\uff15", "\u0663", "\U0001d7d8", "\U0001f600", "\U000e0001", "\U0010ffff",
        "\udcff", "\udcc3", "\u00ad", "\u0378"])


def random_text(rng, size):
    return "".join(rng.choice(POOL) for _ in range(rng.randrange(size)))


class TextConventions(unittest.TestCase):
    def compare(self, op, inputs, expected_of):
        answers = probe([{"op": op, "in": b(s).hex()} for s in inputs])
        for text, got in zip(inputs, answers):
            with self.subTest(op=op, text=repr(text)):
                self.assertEqual(got, expected_of(text))

    def test_strip(self):
        rng = random.Random(101)
        inputs = [random_text(rng, 12) for _ in range(3000)]
        self.compare("strip", inputs, lambda s: b(s.strip()).hex())

    def test_repr(self):
        rng = random.Random(102)
        inputs = [random_text(rng, 10) for _ in range(3000)]
        self.compare("repr", inputs, lambda s: b(repr(s)).hex())

    def test_lower(self):
        rng = random.Random(103)
        inputs = [random_text(rng, 10) for _ in range(1000)]
        inputs += [chr(c) for c in range(0, 0x2000)] + ["\U00010400", "\U0001e900"]
        # Final sigma, with case-ignorable characters (U+00AD, U+0301) between.
        inputs += ["A\u03a3", "\u03a3", "A\u03a3B", "A\u00ad\u03a3", "A\u03a3\u0301",
                   "A\u03a3\u0301B", "\u0301\u03a3", "A\u03a3\u03a3", "\u00e9\u03a3 x",
                   "A\udcff\u03a3", "A\u03a3\udcff", "\u00c9\u0301\u03a3"]
        self.compare("lower", [s for s in inputs if not 0xD800 <= ord(s[:1] or "a") < 0xE000],
                     lambda s: b(s.lower()).hex())

    def test_int(self):
        rng = random.Random(104)
        parts = ["0", "7", "12", "_", "__", "+", "-", " ", "\u3000", "\xa0", "\x1c", "\uff15",
                 "\u0663", "\U0001d7d8", ".", "e", "x", "\udcff", "\n"]
        inputs = ["".join(rng.choice(parts) for _ in range(rng.randrange(6)))
                  for _ in range(4000)]
        inputs += ["9" * 4300, "9" * 4301, "1_" * 2000 + "1", "0" * 5000]

        def expected(s):
            try:
                return str(int(s))
            except ValueError:
                return None
        self.compare("int", inputs, expected)

    def test_float_text(self):
        rng = random.Random(105)
        values = [rng.uniform(-1e3, 1e3) for _ in range(500)]
        values += [10.0 ** e * rng.choice([1, 1.5, -7.25, 1 / 3]) for e in range(-330, 309)]
        values += [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
                   for _ in range(2000)]
        values += [0.0, -0.0, 1e15, 1e16, 1e-4, 1e-5, 5e-324, float("inf"), float("-inf"),
                   float("nan")]
        answers = probe([{"op": "float", "in": struct.pack("<d", v).hex()} for v in values])
        for value, got in zip(values, answers):
            self.assertEqual(got, repr(value), value.hex())


def random_json(rng, depth=0):
    kind = rng.randrange(10 if depth < 4 else 6)
    if kind == 0:
        return rng.choice(["0", "-0", "7", "-12", "9223372036854775807", "9223372036854775808",
                           "18446744073709551616", "-9223372036854775809",
                           "123456789012345678901234567890", str(rng.getrandbits(200))])
    if kind == 1:
        return rng.choice(["1.0", "100.0", "1e2", "1E+2", "1e15", "1e16", "1.5e-5", "-0.0",
                           "0.1", "1e400", "-1e400", "1e-400", "2.5e308", "123456789.123456789",
                           "NaN", "Infinity", "-Infinity", "%d.%de%d" % (
                               rng.randrange(100), rng.randrange(1000), rng.randrange(-30, 30))])
    if kind == 2:
        return rng.choice(["true", "false", "null"])
    if kind in (3, 4, 5):
        pieces = ["a", " ", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\u00e9", "\\ud83d\\ude00",
                  "\\u0000", "\xe9", "\u3000", "\U0001f600", "'", "it's", "\\u2028"]
        return '"' + "".join(rng.choice(pieces) for _ in range(rng.randrange(5))) + '"'
    if kind in (6, 7):
        items = [random_json(rng, depth + 1) for _ in range(rng.randrange(4))]
        return "[" + rng.choice([",", ", ", " , "]).join(items) + "]"
    names = [rng.choice(['"a"', '"b"', '"A"', '"\\u00e9"', '""']) for _ in range(rng.randrange(4))]
    return "{" + ", ".join(n + ": " + random_json(rng, depth + 1) for n in names) + "}"


def mutate(rng, text):
    at = rng.randrange(len(text) + 1)
    action = rng.randrange(3)
    if action == 0:
        return text[:at] + text[at + 1:]
    return text[:at] + rng.choice(list("[]{},:\"\\-.e0 x\t")) + text[at + (action == 2):]


class JsonConventions(unittest.TestCase):
    def inputs(self, seed, count):
        rng = random.Random(seed)
        texts = []
        for _ in range(count):
            text = random_json(rng)
            if rng.random() < 0.3:
                text = mutate(rng, text)
            texts.append(text)
        return texts

    def compare(self, op, convert, seed):
        texts = self.inputs(seed, 3000)
        answers = probe([{"op": op, "in": t_.encode().hex()} for t_ in texts])
        compared = 0
        for text, got in zip(texts, answers):
            try:
                value = json.loads(text)
            except ValueError:
                value = expected = None
            if value is not None or text.strip() == "null":
                try:
                    json.dumps(value, ensure_ascii=False).encode()
                except UnicodeEncodeError:
                    continue  # a lone surrogate: departure 6
                expected = convert(value).encode()
            compared += 1
            with self.subTest(op=op, text=text):
                self.assertEqual(unhex(got), expected)
        self.assertGreater(compared, 2500)

    def test_str_of_decoded_values(self):
        self.compare("json_str", str, 201)

    def test_json_text_written_again(self):
        self.compare("json_dumps", json.dumps, 202)


def py_ini(text):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    try:
        parser.read_file(io.StringIO(text, newline=None))
    except configparser.Error:
        return None
    return [[b(name).hex(), [[b(k).hex(), b(v).hex()] for k, v in parser.items(name, raw=True)]]
            for name in parser.sections()]


INI_LINES = ["[CONFIG]", "[sec]", "[Sec]", "[a]x", "[a]b]", "[]", "[ ]", "[\u3000x]",
             "worker_count = 3", "Worker_Count=5", "key : v", "k=", "=v", "novalue",
             "\u0130 = dotted", "\u1e9e = sharp", "k = a ; b", "k = 100%", "  cont",
             "\tcont", "\u3000cont", "\xa0 cont", "    deeper", "# c", "; c", "   # c", "",
             "  ", "\x0c", "k\u3000=\u3000v\u3000", "\x1ck = v\x1c", "x = \u2003y\u2003"]


class IniConventions(unittest.TestCase):
    def test_configparser_reads_the_same(self):
        rng = random.Random(301)
        texts = []
        for _ in range(3000):
            lines = [rng.choice(INI_LINES) for _ in range(rng.randrange(8))]
            if rng.random() < 0.7:
                lines.insert(0, rng.choice(["[CONFIG]", "[sec]"]))
            end = rng.choice(["\n", "\r\n", "\r"])
            texts.append(end.join(lines) + rng.choice(["", end]))
        texts += ["[CONFIG]\nk = 1\n\xff = 2\n"]  # not UTF-8
        answers = probe([{"op": "ini", "in": b(x).hex()} for x in texts])
        for text, got in zip(texts, answers):
            try:
                text.encode("utf-8")
                expected = py_ini(text)
            except UnicodeEncodeError:
                expected = None  # the library's strict reading refuses the bytes
            with self.subTest(text=text):
                self.assertEqual(got, expected)


HELP = {
    "--action": "Action that needs to be performed.\nreg: To register new client.\n"
                "info: To get details about currently registered client.",
    "-token": "(Required for action=reg)token.",
    "-pr": "(Optional for action=reg)True if proxy info is required.",
    "-pur": '(Required for "action=reg -pr")Proxy username.',
    "-ppa": '(Required for "action=reg -pr")Proxy Password.',
    "-pip": '(Required for "action=reg -pr")Proxy ip.',
    "-ppo": '(Required for "action=reg -pr")Proxy port.',
}


def py_argv(args, columns):
    os.environ["COLUMNS"] = str(columns)
    parser = argparse.ArgumentParser(prog="QuillonCLI",
                                     description="Quillon CLI client from Nimbrel",
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--action", dest="action", required=True, choices=["reg", "info"],
                        help=HELP["--action"])
    parser.add_argument("-token", dest="client_token", help=HELP["-token"])
    parser.add_argument("-pr", dest="client_proxy", choices=["True", "False"], help=HELP["-pr"])
    parser.add_argument("-pur", dest="client_proxy_username", help=HELP["-pur"])
    parser.add_argument("-ppa", dest="client_proxy_password", help=HELP["-ppa"])
    parser.add_argument("-pip", dest="client_proxy_ip", help=HELP["-pip"])
    parser.add_argument("-ppo", dest="client_proxy_port", help=HELP["-ppo"])
    out, err = io.StringIO(), io.StringIO()
    status, values = 0, None
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            namespace = parser.parse_args([t(a) for a in args])
            values = {k: b(v).hex() for k, v in vars(namespace).items() if v is not None}
        except SystemExit as exit_:
            status = exit_.code or 0
    # Departure 3: the heading this client prints.
    help_text = out.getvalue().replace("\noptions:\n", "\noptional arguments:\n")
    return {"status": status, "out": b(help_text).hex(), "err": b(err.getvalue()).hex(),
            "values": values}


ARG_TOKENS = ["--action", "--act", "--a", "--action=reg", "--action=info", "--action=",
              "--action=x", "-token", "-tok", "-t", "-token=abc", "-pr", "-pr=True", "-p", "-pur",
              "-ppa", "-pip", "-ppo", "-pp", "-h", "--help", "--he", "-hx", "-h=1", "--", "-",
              "reg", "info", "True", "False", "x", "-1", "-1.5", "-.5", "-x", "a b", "-a b",
              "--unknown", "--=x", "\xe9", "-\u0663", "\udcff", "\t", "-ppo=", "10.0.0.1"]


class ArgparseConventions(unittest.TestCase):
    def test_same_outcome_texts_and_values(self):
        rng = random.Random(401)
        cases = []
        for _ in range(2500):
            args = [b(rng.choice(ARG_TOKENS)) for _ in range(rng.randrange(7))]
            # Departure 2: widths where the library keeps the help column at 25.
            cases.append((args, rng.choice([46, 47, 60, 80, 100, 133, 200])))
        answers = probe([{"op": "argv", "args": [a.hex() for a in args], "columns": columns}
                         for args, columns in cases])
        for (args, columns), got in zip(cases, answers):
            with self.subTest(args=args, columns=columns):
                expected = py_argv(args, columns)
                self.assertEqual(got["status"], expected["status"])
                self.assertEqual(unhex(got["out"]).decode(errors="replace"),
                                 unhex(expected["out"]).decode(errors="replace"))
                self.assertEqual(unhex(got["err"]).decode(errors="replace"),
                                 unhex(expected["err"]).decode(errors="replace"))
                self.assertEqual(got["values"], expected["values"])


class Departures(unittest.TestCase):
    """Each place where the client departs from the library, on its own."""

    def test_1_refused_choice_stands_in_single_quotes(self):
        (got,) = probe([{"op": "argv", "args": [b("--action").hex(), b("it's").hex()],
                         "columns": 80}])
        ours = unhex(got["err"]).decode()
        theirs = unhex(py_argv([b"--action", b"it's"], 80)["err"]).decode()
        self.assertIn("invalid choice: 'it's' (choose from 'reg', 'info')", ours)
        self.assertIn("invalid choice: \"it's\" (choose from 'reg', 'info')", theirs)
        self.assertEqual(ours.replace("'it's'", "\"it's\""), theirs)

    def test_2_help_column_stays_at_25_on_narrow_terminals(self):
        (got,) = probe([{"op": "argv", "args": [b"-h".hex()], "columns": 40}])
        ours = unhex(got["out"]).decode()
        theirs = unhex(py_argv([b"-h"], 40)["out"]).decode()
        self.assertIn("\n  -token CLIENT_TOKEN   (Required for action=reg)token.\n", ours)
        self.assertNotIn("\n  -token CLIENT_TOKEN   (Required", theirs)
        self.assertEqual(ours.split("\n\n")[0], theirs.split("\n\n")[0])  # usage alike

    def test_3_help_heading(self):
        (got,) = probe([{"op": "argv", "args": [b"-h".hex()], "columns": 80}])
        self.assertIn("\noptional arguments:\n", unhex(got["out"]).decode())
        with contextlib.redirect_stdout(io.StringIO()) as out:
            with self.assertRaises(SystemExit):
                argparse.ArgumentParser(prog="x").parse_args(["-h"])
        self.assertIn("\noptions:\n", out.getvalue())

    def test_4_ini_byte_order_mark_is_skipped(self):
        text = "\ufeff[CONFIG]\nk = v\n"
        (got,) = probe([{"op": "ini", "in": b(text).hex()}])
        self.assertEqual(got, [[b("CONFIG").hex(), [[b("k").hex(), b("v").hex()]]]])
        self.assertIsNone(py_ini(text))

    def test_5_default_is_an_ordinary_section(self):
        text = "[DEFAULT]\nk = v\n[CONFIG]\n"
        (got,) = probe([{"op": "ini", "in": b(text).hex()}])
        self.assertEqual([unhex(s[0]) for s in got], [b"DEFAULT", b"CONFIG"])
        self.assertEqual(py_ini(text)[0][0], b("CONFIG").hex())

    def test_6_json_lone_surrogate_and_byte_order_mark(self):
        got = probe([{"op": "json_str", "in": b('"a\\ud800"').hex()},
                     {"op": "json_str", "in": b("\ufeff1").hex()}])
        self.assertEqual(unhex(got[0]).decode(), "a\ufffd")
        self.assertEqual(json.loads('"a\\ud800"'), "a\ud800")
        self.assertEqual(unhex(got[1]), b"1")
        with self.assertRaises(ValueError):
            json.loads("\ufeff1")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
