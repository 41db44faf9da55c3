"""A download server for the web-install tests: plain HTTP on 127.0.0.1 with
real sockets, answering each path from a script of responses.

    server = web_server.DownloadServer()
    server.script("/setup.exe", [web_server.status(404), web_server.body(data)])
    url = server.url("/setup.exe")
    ...
    server.requests        # [(path, headers, monotonic time)] in arrival order
    server.close()

A path's responses are used in order; the last one repeats. A path without a
script gets 404.

A response may carry validators (etag, last_modified), answer ranges
(ranges=True: "Range: bytes=N-" gives a 206 of the rest unless an If-Range
names another validator), announce a Content-Range of its own
(content_range) and cut the connection after a number of body bytes (cut),
or send its data again and again until the client hangs up (endless=True).
server.total_sent[path] counts every body byte written for a path.
"""
import http.server
import socket
import threading
import time


class Response:
    def __init__(self, status=200, data=b"", length="exact", piece=None, delay=0.0, gate=None, etag=None,
                 last_modified=None, ranges=False, content_range=None, cut=None, endless=False):
        self.status = status
        self.data = data
        # "exact": Content-Length is len(data); "none": no header, the body
        # ends when the connection closes; an int: that number announced.
        self.length = length
        self.piece = piece      # write the body in pieces of this size ...
        self.delay = delay      # ... with this pause before each
        self.gate = gate        # a threading.Event awaited before the body
        self.etag = etag
        self.last_modified = last_modified
        self.ranges = ranges
        self.content_range = content_range  # sent as is, with any status
        self.cut = cut          # close the connection after this many body bytes
        self.endless = endless  # repeat the data until the client closes the connection

    def answer(self, headers):
        """(status, body, Content-Range) for a request with these headers."""
        wanted = headers.get("Range", "")
        if not (self.ranges and self.status == 200 and wanted.startswith("bytes=") and wanted.endswith("-")):
            return self.status, self.data, self.content_range
        condition = headers.get("If-Range")
        if condition is not None and condition not in (self.etag, self.last_modified):
            return self.status, self.data, self.content_range
        start = int(wanted[6:-1])
        total = len(self.data)
        if start >= total:
            return 416, b"", self.content_range or f"bytes */{total}"
        return 206, self.data[start:], self.content_range or f"bytes {start}-{total - 1}/{total}"


def status(code):
    """An answer without a body (404, 500, ...)."""
    return Response(status=code, data=b"")


def body(data, **kwargs):
    return Response(200, data, **kwargs)


def closed_port():
    """A port on 127.0.0.1 where nothing listens."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return port


class DownloadServer:
    def __init__(self):
        self.requests = []
        self.sent = {}  # path -> bytes of body written so far (last request)
        self.total_sent = {}  # path -> bytes of body written over all requests
        self._scripts = {}
        self._served = {}
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"  # one request per connection

            def do_GET(self):
                path = self.path
                with server._lock:
                    server.requests.append((path, dict(self.headers), time.monotonic()))
                    script = server._scripts.get(path)
                    if script:
                        n = server._served.get(path, 0)
                        server._served[path] = n + 1
                        response = script[min(n, len(script) - 1)]
                    else:
                        response = status(404)
                    server.sent[path] = 0
                    server.total_sent.setdefault(path, 0)
                code, data, content_range = response.answer(self.headers)
                self.send_response(code)
                if response.length == "exact":
                    self.send_header("Content-Length", str(len(data)))
                elif response.length != "none":
                    self.send_header("Content-Length", str(response.length))
                self.send_header("Content-Type", "application/octet-stream")
                if response.etag:
                    self.send_header("ETag", response.etag)
                if response.last_modified:
                    self.send_header("Last-Modified", response.last_modified)
                if response.ranges:
                    self.send_header("Accept-Ranges", "bytes")
                if content_range:
                    self.send_header("Content-Range", content_range)
                self.end_headers()
                if response.gate is not None:
                    response.gate.wait(120)
                if response.cut is not None:
                    data = data[:response.cut]
                piece = response.piece or max(1, len(data))
                try:
                    while response.endless:
                        self.wfile.write(data)
                        with server._lock:
                            server.sent[path] += len(data)
                            server.total_sent[path] += len(data)
                    for start in range(0, len(data), piece):
                        if response.delay:
                            time.sleep(response.delay)
                        chunk = data[start:start + piece]
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        with server._lock:
                            server.sent[path] += len(chunk)
                            server.total_sent[path] += len(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def script(self, path, responses):
        with self._lock:
            self._scripts[path] = list(responses)
            self._served[path] = 0

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def count(self, path):
        with self._lock:
            return sum(1 for p, _, _ in self.requests if p == path)

    def times(self, path):
        with self._lock:
            return [t for p, _, t in self.requests if p == path]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TunnelProxy:
    """An HTTP proxy on 127.0.0.1 that only tunnels: every CONNECT host:port
    is recorded and joined to a local port instead (targets maps "host:port"
    to the local port). With the prefix's proxy settings pointing here, the
    installer's HTTPS report reaches a local endpoint under its real host
    name."""

    def __init__(self, targets):
        self.targets = dict(targets)
        self.connects = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self._open = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        self._open.append(client)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        request = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(request) < 2 or request[0] != "CONNECT" or request[1] not in self.targets:
            self.connects.append(request[1] if len(request) > 1 else "")
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            client.close()
            return
        self.connects.append(request[1])
        try:
            upstream = socket.create_connection(("127.0.0.1", self.targets[request[1]]))
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            client.close()
            return
        self._open.append(upstream)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            upstream.sendall(rest)
        threading.Thread(target=self._pipe, args=(upstream, client), daemon=True).start()
        self._pipe(client, upstream)

    @staticmethod
    def _pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.sock.close()
        for s in self._open:
            try:
                s.close()
            except OSError:
                pass
