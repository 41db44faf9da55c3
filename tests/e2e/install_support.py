"""Installers of the stand-in client and what an install leaves on a
machine, for the install and update-on-top tests and the demo.

Installers are packed with the release tool qnpack from a tree that holds
the stand-in client "QuarnelBeta.exe" of the Windows tree (it logs every
start to QuarnelBeta.log beside itself) and a few data files.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import time

import trees
import winetest
from extract_support import qnpack, read_tree, stub, write_tree  # noqa: F401

CAPTION = "Quarnel Installer"
PROGRESS_CLASS = "QuarnelBetaInstaller"
CLIENT_CLASS = "QuarnelBetaMainWindow"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\QuarnelBeta"
URL_PROTOCOL_KEY = r"HKLM\Software\Classes\QuarnelBeta"
STARTED_MUTEX = "QuarnelBeta Update Started Mutex"
INTERACTIVE_MUTEX = "QuarnelBeta Update Started Interactive Mutex"
IDOK, IDCANCEL, IDRETRY = 1, 2, 4

# The firewall stand-in (fixtures/firewall/fake_firewall.dll) in place of the
# system's classes NetFwMgr and NetFwAuthorizedApplication.
FIREWALL_CLASSES = ("{304CE942-6E39-40D8-943A-B913C40C9CD4}", "{EC9846B3-2762-4A6B-A214-6ACB603462D2}")


def client_exe(variant="v1"):
    """The stand-in client of a version variant (v1: 1.0.0.1093, v2: 2.0.0.5)."""
    return trees.win_file(os.path.join("fixtures", variant, "QuarnelBeta.exe"))


def sample_files(variant="v1", changes=None):
    """{name: bytes} of a small client: the stand-in client, a launcher and
    data files, some under "data/". changes ({name: bytes}) replaces or adds
    files; a value of None leaves that file out."""
    with open(client_exe(variant), "rb") as f:
        client = f.read()
    files = {
        "QuarnelBeta.exe": client,
        "QuarnelBetaLauncher.exe": b"MZ launcher stand-in\0" * 40,
        "README.txt": b"QuarnelBeta sample client\r\n",
        "data/skin.dat": bytes(range(256)) * 64,
        "data/locale/en.pak": b"hello=Hello\nbye=Goodbye\n" * 30,
    }
    for name, data in (changes or {}).items():
        if data is None:
            files.pop(name, None)
        else:
            files[name] = data
    return files


def pack_full(files, out, flags=None, work=None):
    """A full installer of files ({name: bytes}) at out."""
    tree = tempfile.mkdtemp(prefix="qn-tree-", dir=work)
    try:
        write_tree(tree, files)
        args = ["full", "--stub", stub(), "--in", tree, "-o", out]
        if flags is not None:
            args += ["--flags", str(flags)]
        qnpack(*args)
    finally:
        shutil.rmtree(tree, ignore_errors=True)
    return out


# --- shell links

LINK_FLAGS = {"target_id_list": 0x1, "link_info": 0x2, "name": 0x4, "relative_path": 0x8,
              "working_dir": 0x10, "arguments": 0x20, "icon_location": 0x40, "unicode": 0x80}


def read_link(path):
    """The target, working directory and arguments of a .lnk file, read from
    its link info and string data: {"target", "working_dir", "arguments"}."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError(f"{path}: not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    i = 0x4C
    if flags & LINK_FLAGS["target_id_list"]:
        i += 2 + struct.unpack_from("<H", data, i)[0]
    link = {"target": None, "working_dir": None, "arguments": None}
    if flags & LINK_FLAGS["link_info"]:
        size, header_size, info_flags, _, base_offset = struct.unpack_from("<5I", data, i)
        if info_flags & 1:
            if header_size >= 0x24:
                wide_offset = struct.unpack_from("<I", data, i + 0x1C)[0]
                end = data.index(b"\0\0", i + wide_offset)
                end += (end - (i + wide_offset)) % 2
                link["target"] = data[i + wide_offset:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", i + base_offset)
                link["target"] = data[i + base_offset:end].decode("latin-1")
        i += size
    unit = 2 if flags & LINK_FLAGS["unicode"] else 1
    for field in ("name", "relative_path", "working_dir", "arguments", "icon_location"):
        if flags & LINK_FLAGS[field]:
            count = struct.unpack_from("<H", data, i)[0]
            raw = data[i + 2:i + 2 + count * unit]
            i += 2 + count * unit
            if field in link:
                # Wine counts the terminator in.
                link[field] = raw.decode("utf-16-le" if unit == 2 else "latin-1").rstrip("\0")
    return link


# --- a machine after an install

class Machine:
    """Where an install puts things in a prefix, for its user."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.user = prefix.user_name
        self.appdata = f"C:\\users\\{self.user}\\AppData\\Roaming"
        self.per_user_dir = self.appdata + "\\QuarnelBeta"
        self.program_files_dir = "C:\\Program Files\\QuarnelBeta"
        self.user_links = [f"C:\\users\\{self.user}\\Desktop",
                           self.appdata + "\\Microsoft\\Windows\\Start Menu\\Programs"]
        self.common_links = ["C:\\users\\Public\\Desktop",
                             "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"]
        self.preload = "C:\\windows\\QuarnelBeta.preload"

    def unix(self, windows_path):
        return self.prefix.unix_path(windows_path)

    def files(self, directory):
        """{relative name with "/": bytes} below a Windows directory."""
        return read_tree(self.unix(directory))

    def identities(self, directory, names):
        """(inode, mtime) of each file: a rewritten file gets a new inode,
        since the transaction writes a new file and moves it into place."""
        root = self.unix(directory)
        result = {}
        for name in names:
            st = os.stat(os.path.join(root, *name.split("/")))
            result[name] = (st.st_ino, st.st_mtime_ns)
        return result

    def lay_down(self, directory, files):
        """Files as if an earlier install had put them there."""
        write_tree(self.unix(directory), files)

    def client_log(self, directory):
        """The command lines the stand-in client logged in directory."""
        return read_lines(os.path.join(self.unix(directory), "QuarnelBeta.log"))

    def wait_client_log(self, directory, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            lines = self.client_log(directory)
            if len(lines) >= count or time.monotonic() >= deadline:
                return lines
            time.sleep(0.1)

    def link_paths(self, common=False, name="QuarnelBeta.lnk"):
        return [folder + "\\" + name for folder in (self.common_links if common else self.user_links)]

    def links(self, common=False, name="QuarnelBeta.lnk"):
        """{link path: read_link} of the links that exist."""
        found = {}
        for path in self.link_paths(common, name):
            unix = self.unix(path)
            if os.path.exists(unix):
                found[path] = read_link(unix)
        return found

    def uninstall_entry(self, root="HKCU"):
        values = self.prefix.reg_values(f"{root}\\{UNINSTALL_KEY}")
        return None if values is None else {name: value.data for name, value in values.items()}

    def use_fake_firewall(self):
        """Registers the firewall stand-in in the prefix; returns the env
        entries that name its store and the host path of the store."""
        dll = self.prefix.put_file(trees.win_file(os.path.join("fixtures", "firewall", "fake_firewall.dll")),
                                   "C:\\qn-firewall\\fake_firewall.dll")
        for clsid in FIREWALL_CLASSES:
            self.prefix.reg_add(f"HKLM\\Software\\Classes\\CLSID\\{clsid}\\InprocServer32", None, dll)
        store = "C:\\qn-firewall\\entries.txt"
        return {"QN_FAKE_FIREWALL_STORE": store}, self.unix(store)

    def use_url_log(self):
        """A stand-in browser for http and https addresses; returns its log's
        host path."""
        browser = self.prefix.put_file(winetest.win_tool("urllog"), "C:\\urllog\\urllog.exe")
        for scheme in ("http", "https"):
            self.prefix.reg_add(rf"HKCR\{scheme}\shell\open\command", None, f'"{browser}" "%1"')
        return self.unix("C:\\urllog\\urllog.log")


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\r\n") for line in f if line.strip()]


class InstallCase(winetest.WineTestCase):
    """A prefix, a scratch folder for trees and installers, and the machine
    view of the prefix."""

    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="qn-install-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.machine = Machine(self.prefix)

    def installer(self, files=None, name="QuarnelBetaSetup.exe", flags=None, folder=None):
        """Packs files (default: the sample client) and puts the installer into
        the user's Downloads folder, or into folder; its Windows path."""
        out = os.path.join(self.work, f"{len(os.listdir(self.work))}-{name}")
        pack_full(files if files is not None else sample_files(), out, flags, self.work)
        if folder:
            return self.prefix.put_file(out, folder + "\\" + name)
        return self.prefix.put_installer(name, source=out)

    def start_client(self, directory, mode="quit"):
        """The stand-in client started from directory, its window up."""
        process = self.prefix.start_wine([directory + "\\QuarnelBeta.exe"], env={"QN_CLIENT_MODE": mode},
                                         label="client")
        self.ui.wait(cls=CLIENT_CLASS, hidden=True, timeout=30)
        return process

    def client_windows(self):
        return [w for w in self.ui.windows() if w.cls == CLIENT_CLASS]
