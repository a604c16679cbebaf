"""Peers that misbehave on purpose, on loopback, for tests of the client's
limits: a hostile HTTP(S) server and a small CONNECT proxy with Basic
authentication that takes any bytes in a password. Every thread they start
ends when they are closed.

HostilePeer(ca=None)                      plain HTTP; with a cloud_peers.TestCa, HTTPS
    peer.url                              "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    peer.port
    peer.answer(path, **answer)           how requests to path (query left out) are answered;
                                          path "*" answers every path without its own
    peer.requests(path=None)              [{"method", "path", "query", "headers", "body"}],
                                          oldest first (header names lower case)
    peer.count(path)                      how many requests reached path
    peer.sent(path)                       body bytes the peer managed to hand to the
                                          connection for path, summed over its requests
    peer.close()                          (also a context manager)

  An answer (every member optional):
    status=200, content_type="application/json", headers={name: value}
    body="text" or bytes              the body, with its Content-Length
    json=value                        the body as JSON text
    huge=N                            declares Content-Length N, then sends filler until N
                                      bytes went out or the client stopped reading
    endless=True                      a chunked body of filler that never ends
    trickle=R                         declares Content-Length 1 GiB, sends R bytes a second
    location="URL"                    a Location header (give status=302 or 307)
    delay=S                           stays silent S seconds before answering
  The filler is JSON-looking text ("[" and spaces) so a reader cannot stop at
  a parse error first. A body never goes on past MAX_SEND bytes (64 MiB) or
  after the peer is closed: a client without a cap shows as sent() > its cap.
  Unknown paths get 404 with a short JSON body.

ConnectProxy(user, password)              CONNECT proxy on a free loopback port
    proxy.host, proxy.port
    proxy.credentials()                   [(user, password)] decoded from each request's
                                          Proxy-Authorization (UTF-8, undecodable bytes
                                          as \\ufffd), oldest first; None when absent
    proxy.targets()                       ["host:port"] of the tunnels it opened
    proxy.close()
  Answers 407 without credentials, 401 with wrong ones (as tinyproxy does),
  502 when the target is closed; plain-HTTP requests (absolute URLs) are
  refused with 400 and recorded in targets() as "http:URL".
"""

import base64
import http.server
import json
import select
import socket
import socketserver
import ssl
import threading
import urllib.parse

MAX_SEND = 64 * 1024 * 1024
CHUNK = 16 * 1024
# Small socket buffers keep the bytes "sent" but never read by the client to
# a few KiB, so sent() tells what the client accepted.
SEND_BUFFER = 4 * 1024
FILLER = b"[" + b" " * (CHUNK - 1)
NOT_FOUND = json.dumps({"error": "not found"}).encode()


class _Stopped(Exception):
    pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HostilePeer"

    def log_message(self, *args):  # quiet: tests read records instead
        pass

    def _route(self):
        split = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        peer = self.server.peer
        peer._record({"method": self.command, "path": split.path,
                      "query": dict(urllib.parse.parse_qsl(split.query)),
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": body.decode("utf-8", "replace")})
        answer = peer._answer_for(split.path)
        self.close_connection = True
        try:
            self._play(split.path, answer)
        except (OSError, ssl.SSLError, _Stopped):
            pass  # the client stopped reading, or the peer is closing

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _route

    def _send(self, path, data):
        if self.server.peer._stopping.is_set():
            raise _Stopped()
        self.wfile.write(data)
        self.wfile.flush()
        self.server.peer._add_sent(path, len(data))

    def _play(self, path, a):
        peer = self.server.peer
        if a is None:
            a = {"status": 404, "body": NOT_FOUND}
        if a.get("delay"):
            if peer._stopping.wait(a["delay"]):
                return
        self.send_response(a.get("status", 200))
        self.send_header("Content-Type", a.get("content_type", "application/json"))
        for name, value in a.get("headers", {}).items():
            self.send_header(name, value)
        if "location" in a:
            self.send_header("Location", a["location"])
        self.send_header("Connection", "close")
        if a.get("endless"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            sent = 0
            while sent < MAX_SEND:
                self.wfile.write(b"%x\r\n" % len(FILLER))
                self._send(path, FILLER)
                self.wfile.write(b"\r\n")
                sent += len(FILLER)
            return
        if "huge" in a:
            total = int(a["huge"])
            self.send_header("Content-Length", str(total))
            self.end_headers()
            left = min(total, MAX_SEND)
            while left > 0:
                piece = FILLER[:min(left, len(FILLER))]
                self._send(path, piece)
                left -= len(piece)
            return
        if "trickle" in a:
            rate = max(1, int(a["trickle"]))
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            while True:
                self._send(path, FILLER[:rate])
                if peer._stopping.wait(1.0):
                    return
        if "json" in a:
            body = json.dumps(a["json"]).encode()
        else:
            body = a.get("body", b"")
            if isinstance(body, str):
                body = body.encode()
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self._send(path, body)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def finish_request(self, request, client_address):
        # In the request's own thread: a client stuck in the handshake holds
        # only its own thread.
        request.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
        if self.tls is not None:
            request.settimeout(30)
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
            request.settimeout(None)
        try:
            self.RequestHandlerClass(request, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            if self.tls is not None:
                request.close()  # the server closes only the socket it accepted


class HostilePeer:
    def __init__(self, ca=None):
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._answers = {}
        self._requests = []
        self._sent = {}
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.peer = self
        self._server.tls = None
        if ca is not None:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(ca.cert_file, ca.key_file)
            self._server.tls = ctx
        self.port = self._server.server_address[1]
        self.url = "%s://127.0.0.1:%d" % ("https" if ca is not None else "http", self.port)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def answer(self, path, **answer):
        with self._lock:
            self._answers[path] = answer

    def _answer_for(self, path):
        with self._lock:
            return self._answers.get(path, self._answers.get("*"))

    def _record(self, entry):
        with self._lock:
            self._requests.append(entry)

    def _add_sent(self, path, n):
        with self._lock:
            self._sent[path] = self._sent.get(path, 0) + n

    def requests(self, path=None):
        with self._lock:
            return [dict(r) for r in self._requests if path is None or r["path"] == path]

    def count(self, path):
        return len(self.requests(path))

    def sent(self, path):
        with self._lock:
            return self._sent.get(path, 0)

    def close(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ConnectProxy:
    def __init__(self, user, password):
        self.user = user
        self.password = password
        self.host = "127.0.0.1"
        self._lock = threading.Lock()
        self._credentials = []
        self._targets = []
        self._stopping = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind((self.host, 0))
        self._listener.listen(16)
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self._threads = []
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def credentials(self):
        with self._lock:
            return list(self._credentials)

    def targets(self):
        with self._lock:
            return list(self._targets)

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    @staticmethod
    def _read_head(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk or len(data) > 65536:
                return None, b""
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    def _decode(self, head):
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "proxy-authorization":
                scheme, _, token = value.strip().partition(" ")
                if scheme.lower() != "basic":
                    return ("", "")
                raw = base64.b64decode(token.strip() + "==").decode("utf-8", "replace")
                user, _, password = raw.partition(":")
                return (user, password)
        return None

    def _serve(self, conn):
        conn.settimeout(30)
        try:
            head, rest = self._read_head(conn)
            if head is None:
                return
            method, target = head.split(" ")[:2]
            creds = self._decode(head)
            with self._lock:
                self._credentials.append(creds)
            if creds is None:
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if creds != (self.user, self.password):
                conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            if method != "CONNECT":
                with self._lock:
                    self._targets.append("http:" + target)
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            with self._lock:
                self._targets.append(target)
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except OSError:
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            self._pipe(conn, upstream)
            upstream.close()
        except (OSError, ValueError):
            pass
        finally:
            conn.close()

    def _pipe(self, a, b):
        a.setblocking(False)
        b.setblocking(False)
        while not self._stopping.is_set():
            ready, _, _ = select.select([a, b], [], [], 0.05)
            for s in ready:
                other = b if s is a else a
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    continue
                if not data:
                    return
                other.setblocking(True)
                other.sendall(data)
                other.setblocking(False)

    def close(self):
        self._stopping.set()
        self._listener.close()
        self._thread.join()
        for t in self._threads:
            t.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
