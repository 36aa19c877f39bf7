#!/usr/bin/env python3
"""Two starts of the built qorMatch with private HOME and XDG folders on the offscreen platform.
A stale socket file lies where the running instance listens: the first start replaces it and
listens, for its user only. A second start with a "qormatch://" link hands it to the first and
exits 0; the first logs the link (its code left out) and shows its confirmation. The
terminate signal then ends the first with status 0."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
LINK = "qormatch://registerDevice=https://127.0.0.1:9/ra/DeviceLink.json?code=forwarded"


def wait(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        path = os.path.join(runtime, "qormatch.sock")
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(path)
        stale.close()
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), QT_QPA_PLATFORM="offscreen")
        first = subprocess.Popen([program], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        forwarded = threading.Event()

        def drain():
            for line in first.stderr:
                lines.append(line)
                if "Make something with" in line:
                    forwarded.set()

        reader = threading.Thread(target=drain)
        reader.start()
        failures = []
        def listening():
            probe = socket.socket(socket.AF_UNIX)
            try:
                probe.connect(path)
                return True
            except OSError:
                return False
            finally:
                probe.close()

        if not wait(lambda: first.poll() is None and listening(), 60):
            failures.append("the first start does not listen")
        else:
            mode = os.stat(path).st_mode & 0o777
            if mode & 0o077:
                failures.append("the socket is open to others: %o" % mode)
            try:
                second = subprocess.run([program, LINK], env=env, capture_output=True,
                                        text=True, timeout=60)
                if second.returncode != 0:
                    failures.append("the second start ended with %d: %s" %
                                    (second.returncode, second.stderr[-2000:]))
            except subprocess.TimeoutExpired:
                failures.append("the second start did not end")
            if not failures and not forwarded.wait(20):
                failures.append("the running instance did not receive the link")
            if any("code=forwarded" in l for l in lines):
                failures.append("the link's code was logged")
        first.send_signal(signal.SIGTERM)
        try:
            status = first.wait(10)
        except subprocess.TimeoutExpired:
            first.kill()
            status = "killed"
        reader.join()
        if status != 0:
            failures.append("the first start ended with %s" % status)
        for line in lines:
            if any(report in line for report in REPORTS):
                failures.append(line.strip())
        if failures:
            sys.stderr.write("".join(lines[-40:]))
            for failure in failures:
                print("FAIL:", failure)
            return 1
        print("ok")
        return 0


if __name__ == "__main__":
    sys.exit(main())
