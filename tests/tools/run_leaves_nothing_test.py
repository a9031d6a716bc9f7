#!/usr/bin/env python3
"""Nothing of a run stays on disk. The demo server (quelora-testserver --demo)
removes the folder it made, with its village and throw-away keys, however it
stops: at its idle or lifetime limit, when the process it stops with ends, at
SIGTERM, SIGINT or SIGHUP. A run of scripts/run's local universe
(scripts/lib/local-universe.sh, with a stand-in for the client) leaves
nothing either, however it ends: kill -9 (also while the universe starts),
kill, or Control+C at the terminal (SIGINT to its whole process group).

Each case runs with a temporary folder of its own (TMPDIR) and passes when
the server has ended and that folder is empty.

Usage: run_leaves_nothing_test.py QUELORA_TESTSERVER
"""

import ctypes
import os
import pathlib
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = sys.argv[1] if len(sys.argv) > 1 else None
LOCAL_UNIVERSE = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib" / "local-universe.sh"
# How long a wait for an expected state may take before the test fails (as
# tests/support/WaitLimit.h); only a failing wait takes this long.
WAIT_LIMIT = 60
POLL_SECONDS = 0.02
PR_SET_CHILD_SUBREAPER = 36

# A client that notes its command line and lives until it is ended.
STAND_IN_CLIENT = """#!/bin/sh
printf '%s\\n' "$@" >"$0.args.part" && mv "$0.args.part" "$0.args"
exec sleep 600
"""


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {WAIT_LIMIT} s for {what}")
        time.sleep(POLL_SECONDS)


def read_until_ca(process):
    """The server's output up to its CA line, the last it prints at start
    (read unbuffered: a buffered reader could hold lines a wait cannot see)."""
    output = b""
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + WAIT_LIMIT
    while b"\nca " not in output or not output.endswith(b"\n"):
        if not selector.select(max(0.0, deadline - time.monotonic())):
            raise AssertionError(f"the server said nothing more for {WAIT_LIMIT} s: {output}")
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"the server ended before it listened: {output}")
        output += chunk
    selector.close()
    return output.decode().splitlines()


def demo_folder(ca_path, temporary):
    """The server's own folder: the one below TMPDIR that holds its CA."""
    folder = pathlib.Path(ca_path).relative_to(temporary).parts[0]
    return temporary / folder


class TemporaryFolders(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="run-leaves-nothing-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.root)])

    def temporary(self, name):
        folder = self.root / name
        folder.mkdir()
        return folder

    def assertLeftNothing(self, temporary, case):
        self.assertEqual(sorted(p.name for p in temporary.iterdir()), [], case)


@unittest.skipIf(SERVER is None, "needs the quelora-testserver program")
class DemoServerStops(TemporaryFolders):
    def test_every_way_it_stops_removes_its_folder(self):
        unlimited = ["--idle", "0", "--lifetime", "0"]
        session = subprocess.Popen(["sleep", "600"])
        self.addCleanup(session.wait)
        self.addCleanup(session.kill)
        # (case, options, how the test stops it: a signal, the session's
        # end, or nothing when it stops by itself)
        cases = [
            ("idle limit", ["--idle", "1", "--lifetime", "0"], None),
            ("lifetime limit", ["--idle", "0", "--lifetime", "1"], None),
            ("the session it stops with ends", unlimited + ["--stop-with", str(session.pid)], "session"),
            ("SIGTERM", unlimited, signal.SIGTERM),
            ("SIGINT", unlimited, signal.SIGINT),
            ("SIGHUP", unlimited, signal.SIGHUP),
        ]
        # All at once: the limits run out side by side.
        running = []
        for case, options, stop in cases:
            temporary = self.temporary(case.replace(" ", "-"))
            server = subprocess.Popen([SERVER, "--demo", *options], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=str(temporary)))
            self.addCleanup(server.stdout.close)
            self.addCleanup(server.wait)
            self.addCleanup(server.kill)
            running.append((case, stop, temporary, server))
        for case, stop, temporary, server in running:
            ca = next(line[3:] for line in read_until_ca(server) if line.startswith("ca "))
            folder = demo_folder(ca, temporary)
            if stop is None:
                continue  # it may have stopped already on a loaded machine
            self.assertTrue(pathlib.Path(ca).is_file(), case)
            self.assertTrue(folder.is_dir(), case)
            if stop == "session":
                session.kill()
            elif stop is not None:
                server.send_signal(stop)
        for case, stop, temporary, server in running:
            self.assertEqual(server.wait(WAIT_LIMIT), 0, case)
            self.assertLeftNothing(temporary, case)


@unittest.skipIf(SERVER is None, "needs the quelora-testserver program")
class RunInLocalUniverseEnds(TemporaryFolders):
    def setUp(self):
        super().setUp()
        # Whatever the run leaves running is handed to this test once the run
        # is gone, so that the test can wait for it to end.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)

    def test_every_way_it_ends_leaves_nothing(self):
        # (case, what the test waits for: the client's start or the server's
        # folder (the server still starting, or just done), how the test
        # ends the run: a signal to its process, or to its whole process
        # group as the terminal sends Control+C)
        cases = [
            ("kill -9", "client", lambda run: os.kill(run.pid, signal.SIGKILL)),
            ("kill", "client", lambda run: os.kill(run.pid, signal.SIGTERM)),
            ("Control+C", "client", lambda run: os.killpg(run.pid, signal.SIGINT)),
            ("kill -9 while the universe starts", "folder", lambda run: os.kill(run.pid, signal.SIGKILL)),
        ]
        running = []
        for case, ready, end in cases:
            temporary = self.temporary("".join(c if c.isalnum() else "-" for c in case))
            client = self.root / (temporary.name + "-client")
            client.write_text(STAND_IN_CLIENT)
            client.chmod(0o755)
            run = subprocess.Popen(["bash", "-c", 'source "$0" && run_in_local_universe "$1" "$2"',
                                    str(LOCAL_UNIVERSE), SERVER, str(client)],
                                   stdout=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=str(temporary)),
                                   start_new_session=True)
            self.addCleanup(self.reap, run)
            running.append((case, ready, end, temporary, client, run))
        for case, ready, end, temporary, client, run in running:
            if ready == "folder":
                wait_for(lambda: any(temporary.iterdir()), f"{case}: the server's folder")
                end(run)
                continue
            arguments = pathlib.Path(f"{client}.args")
            wait_for(arguments.exists, f"{case}: the client to start")
            given = arguments.read_text().split("\n")
            self.assertEqual(given[:2], ["--host", "127.0.0.1"], case)
            self.assertEqual([given[2], given[4], given[6]], ["--port", "--ca", "--user"], case)
            self.assertTrue(pathlib.Path(given[5]).is_file(), f"{case}: the CA while the client runs")
            self.assertTrue(demo_folder(given[5], temporary).is_dir(), case)
            end(run)
        for case, ready, end, temporary, client, run in running:
            self.reap(run)
            self.assertLeftNothing(temporary, case)

    def reap(self, run):
        """Waits until the run and everything it started have ended."""
        if run.poll() is None:
            try:
                run.wait(WAIT_LIMIT)
            except subprocess.TimeoutExpired:
                os.killpg(run.pid, signal.SIGKILL)
                raise

        def group_gone():
            try:
                while os.waitpid(-run.pid, os.WNOHANG)[0] != 0:
                    pass
            except ChildProcessError:
                return True
            return False

        wait_for(group_gone, "the run's server to end")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
