"""The update-on-top run (/update_ontop) over an installed, running client:
identical files are kept, the client is left alone unless its executable
changes, the progress window appears only then, and the run waits while
another process holds "QuarnelBeta Update Started Mutex". Its exit code is
1000 plus the result of finishing the install.

Whether the progress window appeared is read from Wine's class trace: the
window's class is registered only when the window is started."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

import winetest  # noqa: E402
import winetrace  # noqa: E402
from install_support import CLIENT_CLASS, PROGRESS_CLASS, STARTED_MUTEX, InstallCase, sample_files  # noqa: E402
from window_support import wait_for  # noqa: E402
from result_codes import R, update_run_exit_code  # noqa: E402

# An entry that sorts before "QuarnelBeta.exe" (names are packed in byte
# order), to tell entries before the client executable from those after it.
FIRST = "ABOUT.txt"


def installed_files(**changes):
    return sample_files(changes=dict({FIRST: b"about the client\n"}, **changes))


class UpdateOnTop(InstallCase):
    def setUp(self):
        super().setUp()
        m = self.machine
        self.dir = m.per_user_dir
        self.files = installed_files()
        r = self.prefix.run(self.installer(self.files), "/silent", asuser=True)
        self.assertEqual(r.code, 0, r)
        self.ui.wait(cls=CLIENT_CLASS, hidden=True, timeout=30)
        self.client_pid = self.client_pids()[0]
        self.assertEqual(len(m.client_log(self.dir)), 1)
        for path in m.link_paths():
            os.remove(m.unix(path))
        self.before = m.identities(self.dir, self.files)

    def client_pids(self):
        return [w.pid for w in self.client_windows()]

    def on_top(self, files, **start):
        setup = self.installer(files, name="QuarnelBetaUpdate.exe")
        return self.prefix.start(setup, "/update_ontop", asuser=True, winedebug="+class,+process", **start)

    def rewritten(self):
        after = self.machine.identities(self.dir, self.files)
        return sorted(name for name in self.files if after[name] != self.before[name])

    def assertNoWindow(self, process):
        self.assertNotIn(PROGRESS_CLASS, process.stderr)

    def assertNoClientStarted(self, process):
        """After the run has ended: it started no client (read from its
        process trace, not from a log that a late client would write)."""
        self.assertEqual(winetrace.started(process.stderr, "QuarnelBeta.exe"), [])

    def test_identical_archive_rewrites_nothing(self):
        m = self.machine
        p = self.on_top(self.files)
        self.assertEqual(p.wait(120), update_run_exit_code(R.kResultSuccess), p.stderr[-2000:])
        self.assertEqual(self.rewritten(), [])
        self.assertNoWindow(p)
        self.assertEqual(self.client_pids(), [self.client_pid], "the client runs on untouched")
        self.assertNoClientStarted(p)  # and it is not started again
        self.assertEqual(sorted(m.links()), sorted(m.link_paths()), "the links are made again")
        self.assertIsNotNone(m.uninstall_entry("HKCU"))

    def test_changed_data_file_is_written_without_window_or_client_change(self):
        m = self.machine
        new = dict(self.files, **{"data/skin.dat": b"a new skin"})
        p = self.on_top(new)
        self.assertEqual(p.wait(120), update_run_exit_code(R.kResultSuccess), p.stderr[-2000:])
        self.assertEqual(self.rewritten(), ["data/skin.dat"])
        self.assertEqual(m.files(self.dir)["data/skin.dat"], b"a new skin")
        self.assertNoWindow(p)
        self.assertEqual(self.client_pids(), [self.client_pid])
        self.assertNoClientStarted(p)

    def test_changed_client_closes_it_shows_the_window_and_starts_it_again(self):
        m = self.machine
        new = installed_files(**{"QuarnelBeta.exe": sample_files("v2")["QuarnelBeta.exe"]})
        p = self.on_top(new)
        self.assertEqual(p.wait(120), update_run_exit_code(R.kResultSuccess), p.stderr[-2000:])
        self.assertIn(PROGRESS_CLASS, p.stderr, "the progress window was started")
        # The entry before the client executable was compared and kept; every
        # entry from it on was written without comparison.
        self.assertEqual(self.rewritten(), sorted(name for name in self.files if name != FIRST))
        self.assertEqual(m.files(self.dir)["QuarnelBeta.exe"], new["QuarnelBeta.exe"])
        log = m.wait_client_log(self.dir, 2)
        self.assertEqual(len(log), 2, "started again after the update")
        self.assertEqual(len(winetrace.started(p.stderr, "QuarnelBeta.exe")), 1, "the trace sees the start")
        pids = wait_for(self.client_pids, timeout=60)
        self.assertNotIn(self.client_pid, pids, "the old client was closed")

    def test_waits_while_another_process_holds_the_started_mutex(self):
        holder = self.prefix.start_wine([winetest.win_tool("probe"), "mutex", STARTED_MUTEX], label="holder")
        self.assertTrue(holder.wait_for_output(r"held", stream="stdout", timeout=60))
        new = dict(self.files, **{"data/skin.dat": b"a new skin"})
        p = self.on_top(new)
        time.sleep(4)
        self.assertIsNone(p.poll(), "the run waits for the mutex")
        self.assertEqual(self.rewritten(), [])
        holder.kill()
        self.assertEqual(p.wait(120), update_run_exit_code(R.kResultSuccess), p.stderr[-2000:])
        self.assertEqual(self.rewritten(), ["data/skin.dat"])


if __name__ == "__main__":
    winetest.main()
