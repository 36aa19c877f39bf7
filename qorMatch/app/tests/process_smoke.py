#!/usr/bin/env python3
"""Starts the built qorMatch with private HOME and XDG folders on the offscreen platform and a
scenario that presses the i1 button once; waits for the reading to reach the document, sends
the terminate signal and expects a clean exit with status 0 within 5 seconds."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as home:
        scenario = os.path.join(home, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"attached": True, "events": [{"delay": 0.5, "code": 1}]}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=home, XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen([program, "--simulate-instruments=" + scenario], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lines = []
        reading = threading.Event()

        def drain():
            for line in process.stderr:
                lines.append(line)
                if "Scroll to 1" in line:
                    reading.set()

        reader = threading.Thread(target=drain)
        reader.start()
        if not reading.wait(30):
            process.kill()
            reader.join()
            sys.exit("no reading reached the document:\n" + "".join(lines[-40:]))
        process.send_signal(signal.SIGTERM)
        started = time.monotonic()
        try:
            status = process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            reader.join()
            sys.exit("still running 5 s after the terminate signal")
        reader.join()
        reports = [line for line in lines if any(r in line for r in REPORTS)]
        if status != 0 or reports:
            sys.exit("exit status %d after %.1f s\n%s" % (status, time.monotonic() - started,
                                                           "".join(lines[-60:])))
        print("exit status 0 after %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
