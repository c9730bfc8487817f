"""Randomized calls into every binding of renderer_bindings and geomix (tests/random_calls.py).

Child processes call the bindings with hostile arguments and random sequences of
create / use / release across two windows; a child that crashes, hangs or ends
on a SystemError fails the test with its last logged calls. CI runs a fixed
seed and a bounded number of calls. A long campaign by hand:

    RANDOM_CALLS=500000 RANDOM_CALLS_SEED=7 bash scripts/test.sh tests/test_random_calls.py

RANDOM_CALLS is the number of calls over all children, RANDOM_CALLS_SEED the
first child's seed (the others take the next ones), RANDOM_CALLS_JOBS the
number of children. A failure names the child's seed and call count, so that
`python tests/random_calls.py --seed S --calls N --log LOG` repeats it.
"""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import random_calls

DRIVER = Path(__file__).with_name("random_calls.py")
CALLS = int(os.environ.get("RANDOM_CALLS", "48000"))
SEED = int(os.environ.get("RANDOM_CALLS_SEED", "1"))
JOBS = int(os.environ.get("RANDOM_CALLS_JOBS", "4"))
# A child whose log stops moving this long is hung.
STALL_SECONDS = 30


def failure(seed, calls, log, why, stderr):
    recent = "\n".join(f"  {step}: {text}" for step, text in random_calls.read_log(log)[-8:])
    tail = "\n".join(stderr.read_text(errors="replace").splitlines()[-5:])
    return f"seed {seed} ({calls} calls) {why}; last calls, the last one the culprit:\n{recent}\nstderr:\n{tail}"


def test_random_calls_end_in_results_or_exceptions(tmp_path):
    children = []
    for job in range(JOBS):
        seed, calls = SEED + job, CALLS // JOBS
        log, stderr = tmp_path / f"calls-{seed}.log", tmp_path / f"stderr-{seed}.txt"
        process = subprocess.Popen([sys.executable, str(DRIVER), "--seed", str(seed), "--calls", str(calls),
                                    "--log", str(log)], stdout=subprocess.DEVNULL, stderr=stderr.open("w"))
        children.append((process, seed, calls, log, stderr))
    failures = []
    progress = {}
    while children:
        time.sleep(0.2)
        for child in list(children):
            process, seed, calls, log, stderr = child
            code = process.poll()
            if code is None:
                size = (log.stat().st_mtime_ns, log.stat().st_size) if log.exists() else None
                last_change, last_seen = progress.get(seed, (time.monotonic(), None))
                if size != last_seen:
                    progress[seed] = (time.monotonic(), size)
                elif time.monotonic() - last_change > STALL_SECONDS:
                    process.kill()
                    process.wait()
                    failures.append(failure(seed, calls, log, f"hung for {STALL_SECONDS} s", stderr))
                    children.remove(child)
                continue
            children.remove(child)
            if code < 0:
                failures.append(failure(seed, calls, log, f"died of {signal.Signals(-code).name}", stderr))
            elif code != 0:
                failures.append(failure(seed, calls, log, f"exited with {code}", stderr))
    assert not failures, "\n\n".join(failures)
