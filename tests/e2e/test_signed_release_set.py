"""A release set signed as it is made: qnpack release runs osslsigncode with a
throw-away certificate on every installer, the index matches the signed
files, and the set's signed web installer, started under Wine as a user
would, downloads the set's signed full installer from a local server, finds
the same signer and installs the client. A file changed afterwards fails
the index check."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import trees  # noqa: E402
import winetest  # noqa: E402
import web_server  # noqa: E402
from extract_support import stub, write_tree  # noqa: E402
from result_codes import Q  # noqa: E402
from install_support import Machine, pack_full, sample_files  # noqa: E402
from test_web_install import INSTALLER_NAME, WebInstallCase  # noqa: E402


def qnpack(*args):
    return subprocess.run([trees.host_tool("qnpack")] + list(args), capture_output=True, text=True, timeout=900)


class SignedReleaseSet(WebInstallCase):
    def test_signed_set_installs_through_its_web_installer_and_a_later_change_fails_the_check(self):
        old = pack_full(sample_files(changes={"data/old-only.txt": b"retired"}), os.path.join(self.work, "old.exe"),
                        work=self.work)
        new_tree = os.path.join(self.work, "new-tree")
        write_tree(new_tree, sample_files())
        set_dir = os.path.join(self.work, "set")
        sign = "osslsigncode sign -certs '%s' -key '%s' -in {in} -out {out}" % (self.ours.cert, self.ours.key)
        run = qnpack("release", "--quiet", "--stub", stub(), "--new", new_tree, "--previous", old,
                     "--url-base", self.server.url("/set/"), "-o", set_dir, "--sign-command", sign,
                     "--max-delta-ratio", "1")
        self.assertEqual(run.returncode, 0, run.stderr)
        run = qnpack("index", "--check", set_dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        names = sorted(n for n in os.listdir(set_dir) if n.endswith(".exe"))
        for name in names:
            verify = subprocess.run(["osslsigncode", "verify", "-CAfile", self.ours.cert, "-in",
                                     os.path.join(set_dir, name)], capture_output=True, text=True)
            self.assertIn("Signature verification: ok", verify.stdout, name)

        full_name = [n for n in names if not n.endswith("-web.exe") and "-from-" not in n][0]
        web_name = [n for n in names if n.endswith("-web.exe")][0]
        self.server.script("/set/" + full_name, [web_server.body(self.data(os.path.join(set_dir, full_name)))])
        path = self.prefix.put_installer(INSTALLER_NAME, source=os.path.join(set_dir, web_name))
        p = self.prefix.start(path, asuser=True, env={"QN_CLIENT_MODE": "exit"})
        self.assertEqual(p.wait(180), 0, p.stderr[-2000:])
        m = Machine(self.prefix)
        installed = m.files(m.per_user_dir)
        for name, data in sample_files().items():
            self.assertEqual(installed.get(name), data, name)
        self.assertEqual(self.server.count("/set/" + full_name), 1)
        self.report()

        with open(os.path.join(set_dir, full_name), "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 1]))
        run = qnpack("index", "--check", set_dir)
        self.assertEqual(run.returncode, Q.kQnpackFailed, run.stdout)
        self.assertIn(full_name, run.stderr)


if __name__ == "__main__":
    winetest.main()
