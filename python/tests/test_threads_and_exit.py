"""Threads in fresh interpreters: several threads making the first numpy arrays at once, and the
interpreter exiting while daemon threads are inside read(), stream() or OnDisc."""
import os
import pathlib
import subprocess
import sys

import pytest

import varnel

ENV = dict(os.environ, PYTHONPATH=str(pathlib.Path(varnel.__file__).parents[1]))

# The first numpy array of the process is made on the worker threads, all released at once.
FIRST_ARRAYS = """
import sys, threading, varnel
path, how, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if how == "read":
    run = varnel.read(path)
    work = lambda: run[0].mz
elif how == "on disc":
    disc = varnel.OnDisc(path)
    work = lambda: disc[3].intensity
else:
    work = lambda: [s.mz for s in varnel.stream(path)]
start = threading.Barrier(n)
sums = []
def main():
    start.wait()
    sums.append(len(work()))
threads = [threading.Thread(target=main) for _ in range(n)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(len(sums))
"""


def fresh(script, *args, timeout=120):
    try:
        return subprocess.run([sys.executable, "-c", script, *map(str, args)], env=ENV, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the interpreter hung ({args})")


def messages(r):
    """Standard error without the library's warnings about the file (a script given with -c has no
    source line to show under a warning)."""
    return [line for line in r.stderr.splitlines() if ": VarnelWarning: " not in line]


@pytest.mark.parametrize("threads", [2, 8])
@pytest.mark.parametrize("how", ["read", "on disc", "stream"])
def test_first_arrays_on_several_threads_at_once(mzml_dir, how, threads):
    r = fresh(FIRST_ARRAYS, mzml_dir / "small.mzML", how, threads, timeout=60)
    assert (r.returncode, r.stdout.strip(), messages(r)) == (0, str(threads), [])


# Four daemon threads keep reading while the main thread leaves, at some point of their work.
DAEMONS = """
import sys, threading, time, varnel
path, how, wait = sys.argv[1], sys.argv[2], float(sys.argv[3])
def work():
    while True:
        if how == "read":
            varnel.read(path)
        elif how == "on disc":
            disc = varnel.OnDisc(path)
            for i in range(len(disc)):
                disc[i].intensity
        else:
            for s in varnel.stream(path, queue=1):
                s.mz
varnel.read(path)[0].mz  # numpy's first use, apart from what is tried here
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
time.sleep(wait)
sys.exit(3)
"""


@pytest.mark.parametrize("how", ["read", "on disc", "stream"])
def test_exit_with_daemon_threads_inside_is_clean(mzml_dir, how):
    for wait in (0.05, 0.15, 0.3, 0.5):
        r = fresh(DAEMONS, mzml_dir / "small.mzML", how, wait)
        assert (r.returncode, messages(r)) == (3, []), wait
