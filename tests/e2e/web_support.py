"""Helpers of the web-install tests: code-signing certificates made with
openssl at test time, signing with osslsigncode, web installers made with
qnpack, the result report received through a tunnelling proxy, and reading
web_tool.exe's result lines."""
import os
import re
import shutil
import subprocess
import urllib.parse

import report_server
import trees
import web_server
import winetest
from extract_support import MARKER, qnpack

TOOL_TIMEOUT = 120


def run(argv):
    subprocess.run(argv, check=True, capture_output=True, timeout=120)


class Signer:
    """A code-signing certificate with its own subject: self-signed, or
    issued by an authority of the given name (made here too)."""

    def __init__(self, folder, name, authority=None):
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, name + ".pem")
        self.key = os.path.join(folder, name + ".key")
        subject = f"/CN={name}/O=Quarnel Test"
        if authority is None:
            run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
                 "-days", "2", "-subj", subject, "-addext", "extendedKeyUsage=codeSigning"])
            return
        ca_cert, ca_key = os.path.join(folder, authority + ".pem"), os.path.join(folder, authority + ".key")
        request, extensions = os.path.join(folder, name + ".csr"), os.path.join(folder, name + ".ext")
        leaf = os.path.join(folder, name + ".leaf.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
             "-days", "2", "-subj", f"/CN={authority}"])
        run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", request,
             "-subj", subject])
        with open(extensions, "w") as f:
            f.write("extendedKeyUsage=codeSigning\n")
        run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial", "7",
             "-days", "2", "-extfile", extensions, "-out", leaf])
        with open(self.cert, "w") as out:
            for part in (leaf, ca_cert):
                with open(part) as f:
                    out.write(f.read())

    def sign(self, source, target):
        if os.path.exists(target):
            os.remove(target)
        run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-in", source, "-out", target])
        return target


def tamper(source, target):
    """A copy with one byte changed inside the image, before the signature."""
    shutil.copyfile(source, target)
    with open(target, "r+b") as f:
        f.seek(0x400)
        b = f.read(1)
        f.seek(0x400)
        f.write(bytes([b[0] ^ 0x55]))
    return target


def web_installer(target, *urls, stub=None):
    """A web installer made by qnpack from the built installer stub."""
    args = ["web", "--stub", stub or trees.win_file("QuarnelBetaSetup.exe"), "-o", target]
    for url in urls:
        args += ["--url", url]
    qnpack(*args)
    return target


def with_web_flag(source, target):
    """A copy of an installer whose payload flags gain bit 0: a web installer
    whose decoded payload is not an address list."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    at = data.rfind(MARKER)
    n = int.from_bytes(data[at + 12:at + 16], "little")
    start = at - n
    data[start + 2] |= 1
    with open(target, "wb") as f:
        f.write(data)
    return target


def fields(line):
    """The "name value" pairs of a web_tool result line as a dict of ints."""
    m = re.search(r"^result .*$", line, re.M)
    if not m:
        raise AssertionError(f"no result line in {line!r}")
    parts = m.group(0).split()
    return {parts[i]: int(parts[i + 1]) for i in range(0, len(parts) - 1, 2)}


def web_tool():
    return winetest.win_tool("web_tool")


# Fields of the report line, in their order (the first is the record name).
REPORT_FIELDS = [
    "name", "version", "downloadMs", "contentLength", "downloadRetries", "downloadError", "installerRunMs",
    "result", "installerExitCode", "closeRequested", "minimised", "backgroundClicked", "cancelConfirmed",
    "reserved14", "reserved15", "deactivated", "errorShown", "reserved18", "dockedToCorner",
    "backgroundButtonShown", "windowX0", "windowY0", "windowX", "windowY", "installerName", "uid", "osVersion",
]
INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


class ReportEndpoint:
    """The logging endpoint of the built installer, on this machine: the
    prefix trusts a test authority, its proxy settings point at a proxy
    that tunnels the endpoint's host to a local HTTPS server, and addresses
    on 127.0.0.1 bypass the proxy. The product itself is unchanged."""

    def __init__(self, prefix, folder):
        host = trees.cmake_cache(trees.win_dir())["QN_LOG_HOST"]
        name = host.rsplit(":", 1)[0] if ":" in host else host
        target = host if ":" in host else host + ":443"
        ca, cert, key = report_server.make_certificates(folder, name)
        r = prefix.wine([winetest.win_tool("trustca"), prefix.windows_path(ca)], timeout=60)
        if r.code != 0:
            raise AssertionError(f"trustca failed: {r!r}")
        self.https = report_server.HttpsEndpoint(0, cert, key)
        self.proxy = web_server.TunnelProxy({target: self.https.server.socket.getsockname()[1]})
        prefix.reg_add(INTERNET_SETTINGS, "ProxyEnable", 1, "REG_DWORD")
        prefix.reg_add(INTERNET_SETTINGS, "ProxyServer", f"127.0.0.1:{self.proxy.port}")
        prefix.reg_add(INTERNET_SETTINGS, "ProxyOverride", "127.0.0.1;localhost")

    def reports(self):
        """Every report received, as a dict of field name to text."""
        found = []
        for request in self.https.requests:
            if not request.path.startswith("/?m="):
                raise AssertionError(f"unexpected request {request.path}")
            line = urllib.parse.unquote_to_bytes(request.path[4:]).decode("utf-8")
            values = line.split("\t")
            if len(values) != len(REPORT_FIELDS):
                raise AssertionError(f"report of {len(values)} fields: {line!r}")
            found.append(dict(zip(REPORT_FIELDS, values)))
        return found

    def close(self):
        self.proxy.close()
        self.https.close()
