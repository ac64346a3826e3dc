"""stream(): its reader thread ends however the loop ends, the process exits with a stream left
open, and several Python threads may share one stream."""
import concurrent.futures
import gc
import os
import pathlib
import subprocess
import sys
import time

import pytest

import varnel

TASKS = pathlib.Path("/proc/self/task")


def threads():
    return len(os.listdir(TASKS))


def settled_threads(expected):
    # A joined thread can linger in /proc for a moment after it is gone: wait (bounded) for it.
    deadline = time.monotonic() + 10
    while threads() != expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return threads()


def left_by_break(path):
    for _ in varnel.stream(path, queue=1):
        break


def left_by_close(path):
    s = varnel.stream(path)
    next(s)
    s.close()
    assert list(s) == []


def left_by_with(path):
    with varnel.stream(path) as s:
        next(s)


def left_by_generator_close(path):
    ids = (s.native_id for s in varnel.stream(path))
    next(ids)
    ids.close()


def left_in_a_cycle(path):
    s = varnel.stream(path, queue=2)
    next(s)
    holder = {"stream": s}
    holder["self"] = holder
    del s, holder
    gc.collect()


def left_by_an_error_in_the_loop(path):
    with pytest.raises(ZeroDivisionError):
        with varnel.stream(path) as s:
            for _ in s:
                1 / 0


@pytest.mark.skipif(not TASKS.is_dir(), reason="needs /proc/self/task")
@pytest.mark.parametrize("leave", [left_by_break, left_by_close, left_by_with, left_by_generator_close,
                                   left_in_a_cycle, left_by_an_error_in_the_loop])
def test_leaving_early_ends_the_reader_thread(mzml_dir, leave):
    path = mzml_dir / "small.mzML"
    list(varnel.stream(path))  # the library's shared workers, started once, stay
    before = threads()
    for _ in range(5):
        leave(path)
    assert settled_threads(before) == before


def test_the_process_exits_with_a_stream_left_open(mzml_dir):
    script = (
        "import sys, varnel\n"
        "kept = varnel.stream(sys.argv[1], queue=1)\n"
        "next(kept)\n"
        "for s in varnel.stream(sys.argv[1]):\n"
        "    sys.exit(3)\n"
    )
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(varnel.__file__).parents[1]))
    r = subprocess.run([sys.executable, "-c", script, str(mzml_dir / "small.mzML")], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    assert r.returncode == 3
    assert [line for line in r.stderr.splitlines() if ": VarnelWarning: " not in line] == []


@pytest.mark.parametrize("queue", [1, 256])
def test_threads_sharing_a_stream_get_every_spectrum_once(mzml_dir, queue):
    path = mzml_dir / "small.mzML"
    expected = [s.native_id for s in varnel.stream(path)]
    s = varnel.stream(path, queue=queue)

    def drain():
        return [x.native_id for x in s]

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        parts = [f.result(timeout=120) for f in [pool.submit(drain) for _ in range(4)]]
    assert sorted(i for part in parts for i in part) == sorted(expected)
    for part in parts:  # each thread sees the spectra in file order
        assert part == sorted(part, key=expected.index)
