"""Conversions from Python on several threads against the same work on one thread.

    QELV_LIBRARY=build/qelv/libqelv.so.1 PYTHONPATH=python /usr/bin/python3 bench/python_threads.py [PICTURE] [THREADS]

Prints the seconds of N conversions of the picture one after another and on N threads,
alternating the two ways over several rounds (the machine is shared), and the ratio.
"""
import statistics
import sys
import threading
import time
from pathlib import Path

import qelv

picture = sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).resolve().parent.parent / "examples" / "logo.png")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 4
rounds = 5


def serial() -> float:
    started = time.perf_counter()
    for _ in range(count):
        qelv.convert(picture)
    return time.perf_counter() - started


def threaded() -> float:
    threads = [threading.Thread(target=qelv.convert, args=(picture,)) for _ in range(count)]
    started = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.perf_counter() - started


qelv.convert(picture)  # load the library and warm the caches
one, many = [], []
for _ in range(rounds):
    one.append(serial())
    many.append(threaded())
print(f"picture {picture}, {count} conversions, {rounds} rounds, library {qelv.library_path()}")
print(f"one thread : median {statistics.median(one):.3f} s  (min {min(one):.3f})")
print(f"{count} threads  : median {statistics.median(many):.3f} s  (min {min(many):.3f})")
print(f"speed-up   : {statistics.median(one) / statistics.median(many):.2f}x")
