"""Makes the template prefix for a test run (the ctest fixture that every
Windows and end-to-end test requires), clears prefixes left behind by killed
runs, and prints once what making a prefix and cloning one cost.

QN_WINE_TEMPLATE_REUSE=1 keeps an existing complete template instead of
making it again.
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import skips  # noqa: E402
import trees  # noqa: E402
import wineprefix  # noqa: E402


def main():
    reuse = os.environ.get("QN_WINE_TEMPLATE_REUSE", "") not in ("", "0")
    skips.reset()
    wineprefix.remove_abandoned_prefixes()
    template = wineprefix.Template()
    start = time.monotonic()
    info = template.ensure(remake=not reuse)
    waited = time.monotonic() - start

    probe = os.path.join(template.root, "prefixes", f"clone-timing-{os.getpid()}")
    start = time.monotonic()
    linked, copied = template.clone(probe)
    clone_seconds = time.monotonic() - start
    shutil.rmtree(probe, ignore_errors=True)

    print(f"template prefix: {template.path} ({info['wine']}, {trees.win_arch()} build under "
          f"{wineprefix.loader()}, {wineprefix.DEFAULT_WINDOWS_VERSION})")
    print(f"making a prefix (wineboot -i): {info['made_seconds']:.2f} s"
          + ("" if waited > 1 else " (earlier; reused)"))
    print(f"cloning it: {clone_seconds:.3f} s ({linked} files hard-linked, {copied} copied)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
