"""Test servers of the logging endpoint on 127.0.0.1: an HTTPS server with a
certificate for "localhost" from a test certificate authority made with
openssl at test time, and a server that accepts connections and never
answers."""
import http.server
import os
import socket
import ssl
import subprocess
import threading
import time


def make_certificates(folder, host="localhost"):
    """A test CA and a server certificate that names host as a DNS
    subjectAltName (an IP subjectAltName does not satisfy WinINet). Returns
    (CA in DER form, server certificate PEM, server key PEM)."""
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)  # noqa: E731

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=120)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
            "-days", "2", "-subj", "/CN=Quarnel Test Root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("server.key"), "-out", path("server.csr"),
            "-subj", f"/CN={host}")
    with open(path("server.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{host}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext"))
    openssl("x509", "-in", path("ca.pem"), "-outform", "DER", "-out", path("ca.der"))
    return path("ca.der"), path("server.pem"), path("server.key")


def _listening_socket(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind(("127.0.0.1", port))
    except OSError as e:
        sock.close()
        raise RuntimeError(f"port {port} of the test endpoint is taken ({e}); "
                           "configure another with -DQN_TEST_LOG_PORT") from None
    sock.listen(16)
    return sock


class Request:
    def __init__(self, path, headers):
        self.path = path
        self.headers = headers
        self.time = time.time()  # when it arrived, for access-log lines


class HttpsEndpoint:
    """Answers every GET with 200 and keeps (path, headers) of each."""

    def __init__(self, port, certificate, key):
        self.requests = []
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                endpoint.requests.append(Request(self.path, dict(self.headers)))
                body = b"ok"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler, bind_and_activate=False)
        self.server.socket.close()
        self.server.socket = context.wrap_socket(_listening_socket(port), server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentEndpoint:
    """Accepts connections and never sends a byte."""

    def __init__(self, port):
        self.sock = _listening_socket(port)
        self.accepted = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.accepted:
            conn.close()
