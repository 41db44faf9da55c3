"""The installer as a user meets it: packs a small sample client into a full
installer with qnpack, installs it under Wine as a normal user in a fresh
prefix, and shows what landed on the machine.

    ./run demo                 (builds first; QN_BUILD names the build folder)
    python3 scripts/demo.py TOP [--keep] [installer options...]

--keep leaves the prefix in place (its path is printed); other arguments
are passed to the installer (for instance /portable). With /program_files
the installer runs with the elevated token, as the copy that the elevation
hand-over starts: Wine's "runas" does not elevate.
"""
import os
import shutil
import sys
import tempfile
import time


def setup_paths(top):
    build = os.path.join(top, os.environ.get("QN_BUILD") or "build")
    os.environ.setdefault("QN_SOURCE_DIR", top)
    os.environ.setdefault("QN_HOST_DIR", os.path.join(build, "host"))
    arch = os.environ.get("QN_WIN_ARCH")
    os.environ.setdefault("QN_WIN_DIR", os.path.join(build, "win64" if arch == "x86_64" else "win"))
    os.environ.setdefault("QN_SHIPPED_WIN_DIR", os.path.join(build, "win"))
    for sub in ("tests/harness", "tests/e2e"):
        sys.path.insert(0, os.path.join(top, sub))


def size_text(n):
    return f"{n:,} B" if n < 10240 else f"{n / 1024:,.1f} KiB"


def show_tree(title, files):
    print(f"\n{title}")
    width = max((len(name) for name in files), default=0)
    for name in sorted(files, key=lambda n: (n.count("/"), n.lower())):
        print(f"  {name:<{width}}  {size_text(len(files[name])):>12}")
    print(f"  {len(files)} files, {size_text(sum(len(d) for d in files.values()))}")


def main(argv):
    rest = argv[1:]
    if rest and os.path.isdir(rest[0]):
        top = os.path.abspath(rest.pop(0))
    else:
        top = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    keep = "--keep" in rest
    installer_args = [a for a in rest if a != "--keep"]
    setup_paths(top)

    import install_support as support  # noqa: E402 (needs the paths above)
    import wineprefix  # noqa: E402
    import trees  # noqa: E402

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="qn-demo-")
    files = support.sample_files()
    files["data/locale/de.pak"] = b"hello=Hallo\nbye=Auf Wiedersehen\n" * 30
    installer = os.path.join(work, "QuarnelBetaSetup.exe")
    support.pack_full(files, installer, work=work)
    stub = os.path.getsize(trees.win_file("QuarnelBetaSetup.exe"))
    show_tree("Packed with qnpack full:", files)
    print(f"  installer {size_text(os.path.getsize(installer))} (stub {size_text(stub)} + payload)")

    if trees.is_64bit():
        why = ("this machine cannot run 32-bit programs" if not trees.machine_runs_32bit()
               else "forced by QN_WIN_ARCH")
        shipped = os.path.join(trees.shipped_win_dir(), "QuarnelBetaSetup.exe")
        where = (f"in {trees.shipped_win_dir()}" if os.path.exists(shipped)
                 else "(not built for the demo; ./run build makes it)")
        print(f"\nInstalling with the x86-64 build of the same sources under wine64 ({why}); "
              f"the shipped installer is the i686 one {where}.")
    else:
        print("\nInstalling with the shipped i686 build under 32-bit Wine.")
    print("Making a fresh Wine prefix (the first one takes a while)...", flush=True)
    prefix = wineprefix.Prefix("demo", keep=keep or None)
    prefix.open()
    code = None
    try:
        machine = support.Machine(prefix)
        setup = prefix.put_installer(source=installer)
        program_files = any(a.lower().lstrip("/-") == "program_files" for a in installer_args)
        portable = any(a.lower().lstrip("/-") == "portable" for a in installer_args)
        shown = " ".join([setup] + installer_args)
        who = "elevated" if program_files else "as the normal user"
        print(f"Running {who} {machine.user}: {shown}", flush=True)
        t0 = time.monotonic()
        process = prefix.start(setup, *installer_args, asuser=not program_files, env={"QN_CLIENT_MODE": "exit"})
        try:
            code = process.wait(180)
        except wineprefix.WineTimeout:
            boxes = [w for w in prefix.ui.windows() if w.visible]
            print(f"The installer did not end within 180 s; windows: {boxes}")
            raise
        seconds = time.monotonic() - t0

        if portable:
            directory = setup.rsplit("\\", 1)[0]
        elif program_files:
            directory = machine.program_files_dir
        else:
            directory = machine.per_user_dir
        preload = machine.unix(machine.preload)
        if os.path.exists(preload):
            with open(preload, "rb") as f:
                print(f"\nPreload file {machine.preload}: {f.read()!r}")

        # The stand-in client logs its command line beside itself once it runs.
        log = machine.wait_client_log(directory, timeout=5)
        if os.path.isdir(machine.unix(directory)):
            landed = machine.files(directory)
            landed.pop("QuarnelBeta.log", None)
            show_tree(f"Install directory {directory}:", landed)
        else:
            print(f"\nInstall directory {directory}: not created")

        root = "HKLM" if program_files else "HKCU"
        entry = machine.uninstall_entry(root)
        print(f"\nUninstall entry {root}\\{support.UNINSTALL_KEY}:")
        if entry is None:
            print("  (none)")
        for name, value in (entry or {}).items():
            data = getattr(value, "data", value)
            shown = f"REG_SZ    {data}" if isinstance(data, str) else f"REG_DWORD {data}"
            print(f"  {name:<16} {shown}")

        print("\nLinks:")
        link_name = "QuarnelBeta.lnk"
        if portable:
            link_name = f"QuarnelBeta Portable - {directory.rsplit(chr(92), 1)[-1]}.lnk"
        links = machine.links(common=program_files, name=link_name)
        if not links:
            print("  (none)")
        for path, link in sorted(links.items()):
            args = f" {link['arguments']}" if link["arguments"] else ""
            print(f"  {path}\n    -> {link['target']}{args}")

        print("\nClient started with (from its log):", *(log or ["(not started)"]), sep="\n  ")
        print(f"\nInstaller exit code: {code} (after {seconds:.1f} s; whole demo {time.monotonic() - started:.1f} s)")
        if keep:
            print(f"Prefix kept: {prefix.path}")
    finally:
        prefix.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
