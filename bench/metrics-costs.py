#!/usr/bin/python3
"""The metrics page while the program polls: its size and the time to serve
it (p50, p99, max over N requests, one connection each, as Prometheus makes
them). Usage: bench/metrics-costs.py VELMORA [N] [--fast]"""

import socket
import statistics
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def main():
    program, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 500
    port = free_port()
    args = [program, "--headless", "--simulate", f"--metrics={port}"] + (["--fast"] if "--fast" in sys.argv else [])
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                fetch(port)
                break
            except OSError:
                if time.monotonic() > deadline:
                    sys.exit("no page")
                time.sleep(0.1)
        time.sleep(2)  # a few cycles in
        times, size = [], 0
        for _ in range(count):
            t0 = time.perf_counter()
            reply = fetch(port)
            times.append((time.perf_counter() - t0) * 1000)
            size = len(reply.split(b"\r\n\r\n", 1)[1])
            time.sleep(0.01)
        times.sort()
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print(f"mode={'fast' if '--fast' in sys.argv else 'normal'} requests={count} body_bytes={size} "
              f"p50_ms={statistics.median(times):.3f} p99_ms={p99:.3f} max_ms={times[-1]:.3f}")
    finally:
        p.terminate()
        p.wait(timeout=20)


if __name__ == "__main__":
    main()
