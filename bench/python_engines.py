# Engines side by side in one process: renders one after the other against
# the same renders on as many Python threads at once (each engine in its own
# host world; rendering lets go of the GIL). Ratios only: the machine is
# shared. Best of five rounds each.
#   PYTHONPATH=build-bench/python /usr/bin/python3 bench/python_engines.py
import threading
import time

import edor

SCORE = "buffer s sine 220 300\nnew v 2 s 60\n0 v env 20 1 1 1 1\n0 v sig 0 400\n20000 end\n"


def render():
    edor.render(SCORE)


def best(work, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def on_threads(n):
    threads = [threading.Thread(target=render) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


render()
for n in (2, 4, 8):
    apart = best(lambda: [render() for _ in range(n)])
    together = best(lambda: on_threads(n))
    print(f"{n} renders: one after the other / on {n} threads at once = {apart / together:.2f}")
