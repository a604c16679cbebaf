"""The texts the client's peers know from Python, as an operator meets them:
values of the local service's answers printed as str() prints them, the port
of the internal file read as int() reads it, proxy settings checked with
white space as str.strip knows it and with host and port taken only from
after the last "@", and the parser's quoting and help column. Each case is a
row of what went wrong before these texts had one home."""

import json
import unittest

from harness import Machine

INTERNAL_ERROR = "ERROR: Internal Error.\n"


class Case(unittest.TestCase):
    variant = None

    def setUp(self):
        self.m = Machine(self.variant)
        self.addCleanup(self.m.close)

    def run_cli(self, *args, status, env=None):
        result = self.m.run(*args, env=env)
        context = "stdout=%r stderr=%r" % (result.out, result.err)
        self.assertTrue(result.fips_lines_printed, context)
        self.assertEqual(result.status, status, context)
        return result


class InfoValues(Case):
    def info_with(self, body_text):
        self.m.start_service(script={"GET /info": {"status": 200, "body": body_text}})
        result = self.run_cli("--action", "info", status=0)
        self.m.stop_service()
        return result.out

    def test_numbers_print_as_str_prints_them(self):
        # The bodies are written by hand: json.dumps would not keep "100.0"
        # apart from "1e2".
        cases = [
            ('{"data": {"client_version": 100.0}}', "100.0"),
            ('{"data": {"client_version": 1e2}}', "100.0"),
            ('{"data": {"client_version": 1e15}}', "1000000000000000.0"),
            ('{"data": {"client_version": 1e16}}', "1e+16"),
            ('{"data": {"client_version": 123456789012345678901234567890}}',
             "123456789012345678901234567890"),
            ('{"data": {"client_version": 1e400}}', "inf"),
            ('{"data": {"client_version": NaN}}', "nan"),
            ('{"data": {"client_version": [1.5, "it\'s", null]}}', "[1.5, \"it's\", None]"),
        ]
        for body, shown in cases:
            with self.subTest(body):
                self.assertEqual(self.info_with(body),
                                 "client_details: --\nclient_version: %s\n" % shown)

    def test_details_fields_print_as_str_prints_them(self):
        body = ('{"data": {"client_version": "2.0.4", "client_details": {'
                '"client_secret_id": 1e15, "client_name": 123456789012345678901234567890, '
                '"is_proxy_enabled": 1, "proxy_ip": "10.0.0.1", "proxy_port": 3128.0, '
                '"proxy_username": {"u": true}, "is_connected": 0.0}}}')
        self.assertEqual(self.info_with(body),
                         "Client_details:\n  client_secret_id: 1000000000000000.0\n"
                         "  client_name: 123456789012345678901234567890\n  connected: 0.0\n"
                         "Proxy_enabled: 1\n    proxy_ip: 10.0.0.1\n    proxy_port: 3128.0\n"
                         "    proxy_username: {'u': True}\nClient_version: 2.0.4\n")


class InternalPort(Case):
    def test_port_is_read_as_int_reads_it(self):
        digits = str(self.m.port)
        full_width = "".join(chr(0xFF10 + int(d)) for d in digits)
        for text in (digits[0] + "_" + digits[1:], " +%s" % digits, "0" + digits, full_width):
            with self.subTest(text):
                self.m.write_internal(port=text)
                self.m.start_service(script={"GET /info": {"status": 200, "body": json.dumps(
                    {"data": {"client_version": "2.0.4"}})}})
                out = self.run_cli("--action", "info", status=0).out
                self.m.stop_service()
                self.assertEqual(out, "client_details: --\nclient_version: 2.0.4\n")

    def test_port_int_refuses_stays_an_internal_error(self):
        for port in ("5__001", "5001.0"):
            with self.subTest(port):
                self.m.write_internal(port=port)
                self.assertEqual(self.run_cli("--action", "info", status=1).out, INTERNAL_ERROR)


class ProxyCheck(Case):
    PROXY = ["--action", "reg", "-token", "t", "-pr", "True", "-pip", "10.0.0.1",
             "-ppo", "3128"]

    def test_white_space_as_str_strip_knows_it_is_an_empty_host(self):
        self.m.start_service()
        for address in ("\u3000", "\u00a0\u2003", "\x1c"):
            with self.subTest(repr(address)):
                result = self.run_cli("--action", "reg", "-token", "t", "-pr", "True", "-pip",
                                      address, "-ppo", "3128", "-pur", "u", "-ppa", "p",
                                      status=1)
                self.assertEqual(result.out, "ERROR: Proxy format is incorrect."
                                             "Empty host name in proxy url.\n")
        self.assertEqual(self.m.requests(), [])


class ProxyCredentialsWithBrackets(Case):
    # The development build that protects values as Windows does, so that a
    # registration reaches the local service.
    variant = "win32"

    def test_brackets_in_user_or_password_are_registered(self):
        self.m.start_service()
        for user, password in (("u", "p[ss"), ("]", "p"), ("[u", "p]")):
            with self.subTest(user=user, password=password):
                result = self.run_cli(*ProxyCheck.PROXY, "-pur", user, "-ppa", password,
                                      status=0)
                self.assertEqual(result.out, "Client registered successfully.\n")
        self.assertEqual(len(self.m.requests()), 3)


class Parser(Case):
    def test_refused_value_stands_in_single_quotes(self):
        result = self.run_cli("--action", "it's", status=2)
        self.assertTrue(result.err.endswith(
            "QuillonCLI: error: argument --action: invalid choice: 'it's' "
            "(choose from 'reg', 'info')\n"), result.err)

    def test_help_column_is_25_at_any_width(self):
        wide = self.run_cli("-h", status=0, env={"COLUMNS": "200"}).out
        options = wide[wide.index("\noptional arguments:\n"):]
        self.assertIn("\n  -h, --help            show this help message and exit\n", options)
        for columns in ("40", "20"):
            with self.subTest(columns=columns):
                out = self.run_cli("-h", status=0, env={"COLUMNS": columns}).out
                self.assertEqual(out[out.index("\noptional arguments:\n"):], options)


if __name__ == "__main__":
    unittest.main()
