"""Signing a release set: paths reach the sign command as they are, whatever
they hold; a signed installer must be the installer that was built with a
certificate table added, or the set is not published; files the signing
tool leaves are never part of the set; and the signing tool stops with the
release. The fixtures are those of test_qnpack_release.py."""
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from result_codes import Q  # noqa: E402
from test_qnpack import QNPACK, qnpack  # noqa: E402
from test_qnpack_release import ReleaseTest  # noqa: E402

FAKE_SIGNER = "%s %s" % (shlex.quote(sys.executable),
                         shlex.quote(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_signer.py")))
DEADLINE = 120


def security_directory(path):
    with open(path, "rb") as f:
        image = f.read()
    import struct
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    return struct.unpack_from("<II", image, pe + 24 + 96 + 32)


def wait_for(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting: " + what)
        time.sleep(0.05)


def read_text(path):
    with open(path) as f:
        return f.read()


def process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Signing(ReleaseTest):
    def signed_release(self, out, command, cwd=None):
        args = self.release_args(out, "--sign-command", command, previous=self.previous[:1])
        run = subprocess.run([QNPACK] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600, cwd=cwd)
        return run.returncode, run.stderr.decode("utf-8", "replace")

    def assertSigned(self, out):
        with open(os.path.join(out, "index.json")) as f:
            index = json.load(f)
        names = [e["name"] for e in index["files"]]
        self.assertEqual(sorted(os.listdir(out)), sorted(names + ["index.json"]))
        for name in names:
            self.assertNotEqual(security_directory(os.path.join(out, name)), (0, 0), name)
        code, text, err = qnpack("index", "--check", out)
        self.assertEqual(code, 0, err + text)

    def test_paths_reach_the_command_as_they_are(self):
        commands = {
            "plain words": FAKE_SIGNER + " sign {in} {out}",
            "placeholders in double quotes": FAKE_SIGNER + ' sign "{in}" "{out}"',
            "placeholders in single quotes": FAKE_SIGNER + " sign '{in}' '{out}'",
            "in place": FAKE_SIGNER + " sign {in}",
            "a shell given the paths as arguments": "sh -c '%s sign \"$1\" \"$2\"' sh {in} {out}" % FAKE_SIGNER,
        }
        folders = ["set {out}$(touch INJECTED)", "set'; touch INJECTED; '", 'set"$(touch INJECTED)"',
                   "set `touch INJECTED`", "set with spaces", "set{in}{out}"]
        for label, command in commands.items():
            for folder in folders:
                with self.subTest(label, folder=folder):
                    root = self.path("inject", label.replace(" ", "-"), str(folders.index(folder)))
                    os.makedirs(root)
                    out = os.path.join(root, folder)
                    code, err = self.signed_release(out, command, cwd=root)
                    self.assertEqual(code, 0, err)
                    self.assertSigned(out)
                    self.assertEqual(sorted(os.listdir(root)), [folder])

    def test_shell_words_are_refused_before_any_work(self):
        for command in ("true {in} ; touch INJECTED", "cat {in} > {out}", "true {in} | tee x", "sign '{in}"):
            with self.subTest(command):
                root = self.path("words", str(abs(hash(command))))
                os.makedirs(root)
                code, err = self.signed_release(os.path.join(root, "set"), command, cwd=root)
                self.assertEqual(code, Q.kQnpackFailed, err)
                self.assertIn("sign command", err)
                self.assertEqual(os.listdir(root), [])

    def test_a_signer_that_changes_more_than_the_signature_fails_the_set(self):
        shipped = shlex.quote(self.previous[0])
        cases = [
            ("empties the installer", "sh -c ': > \"$1\"' sh {in}", "fewer than"),
            ("replaces it by the previous release", "cp %s {out}" % shipped, "not the installer that was built"),
            ("appends bytes", "sh -c 'printf junk >> \"$1\"' sh {in}", "without a certificate table"),
            ("signs and changes the payload", FAKE_SIGNER + " flip {in} {out}", "differs"),
            ("leaves a link at {out}", "ln -s %s {out}" % shipped, "symbolic link"),
            ("writes no {out}", "true {in} {out}", "no signed installer"),
            ("fails", "false {in}", "exit code 1"),
            ("cannot start", "/no/such/signer {in}", "could not start"),
        ]
        for label, command, mentions in cases:
            with self.subTest(label):
                root = self.path("broken", label.replace(" ", "-").replace("{", "").replace("}", ""))
                os.makedirs(root)
                code, err = self.signed_release(os.path.join(root, "set"), command)
                self.assertEqual(code, Q.kQnpackFailed, err)
                self.assertIn(mentions, err)
                self.assertRegex(err, r"QuarnelBetaSetup-[^ ]*\.exe: ")
                self.assertEqual(os.listdir(root), [], "no set, no staging folder")

    def test_files_the_signer_adds_are_not_published(self):
        root = self.path("extras")
        os.makedirs(root)
        out = os.path.join(root, "set")
        code, err = self.signed_release(out, FAKE_SIGNER + " extras {in} {out}")
        self.assertEqual(code, 0, err)
        self.assertSigned(out)
        self.assertEqual(os.listdir(root), ["set"])

        stray = self.path("stray")
        os.makedirs(stray)
        # A signer that writes into the set's folder by another path.
        code, err = self.signed_release(os.path.join(stray, "set"),
                                        "sh -c 'touch \"${1%/*/*}/stray.txt\"' sh {in}")
        self.assertEqual(code, Q.kQnpackFailed, err)
        self.assertIn("stray.txt", err)
        self.assertEqual(os.listdir(stray), [])

    def test_the_signer_stops_with_the_release(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                root = self.path("stopped", sig.name)
                os.makedirs(root)
                pid_file = os.path.join(root, "signer.pid")
                command = "sh -c 'echo $$ > \"$1\"; exec sleep 300' sh %s {in}" % shlex.quote(pid_file)
                args = self.release_args(os.path.join(root, "set"), "--sign-command", command,
                                         previous=self.previous[:1])
                p = subprocess.Popen([QNPACK] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    wait_for(lambda: os.path.exists(pid_file) and read_text(pid_file).strip(), "the signer")
                    signer = int(read_text(pid_file))
                    p.send_signal(sig)
                    p.wait(DEADLINE)
                    wait_for(lambda: process_gone(signer), "the signer to end")
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.assertNotEqual(p.returncode, 0)
                self.assertEqual(os.listdir(root), ["signer.pid"])

    def test_a_real_signature_passes(self):
        for tool in ("openssl", "osslsigncode"):
            if not shutil.which(tool):
                self.fail(tool + " is not installed (scripts/setup.sh installs it)")
        key, cert = self.path("signer.key"), self.path("signer.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Quarnel Release Test"], check=True, capture_output=True)
        out = self.path("real signature set")
        command = "osslsigncode sign -certs %s -key %s -n QuarnelBeta -in {in} -out {out}" % (
            shlex.quote(cert), shlex.quote(key))
        code, err = self.signed_release(out, command)
        self.assertEqual(code, 0, err)
        self.assertSigned(out)


if __name__ == "__main__":
    unittest.main()
