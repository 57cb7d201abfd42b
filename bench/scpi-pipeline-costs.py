#!/usr/bin/python3
"""SCPI answer latency and throughput of the real program, simulated instrument.

    bench/scpi-pipeline-costs.py VELMORA [BATCHES=200]

Starts VELMORA headless with --simulate and --scpi on a free port, in a
fresh folder, and measures over one connection (TCP_NODELAY on the client):
  lockstep   FETC:CURR? one at a time, each after the answer before: lines/s
  batch50    50 FETC:CURR? in one write, all 50 answers read, BATCHES times:
             lines/s
  pipelined  "FETC:CURR?\\nFETC:PEAK?\\n" in one write: the time to the first
             and to the second answer, p50 and p99 of 200
  count1000  fast mode, TRIG:COUN 1000, READ?: the time to the answer and
             readings a second
Builds nothing; not run by ctest. Every wait is bounded.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def send(self, text):
        self.sock.sendall(text.encode())

    def line(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def ask(self, query):
        self.send(query + "\n")
        return self.line()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def main():
    program = os.path.abspath(sys.argv[1])
    batches = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    work = tempfile.mkdtemp(prefix="velmora-pipeline-")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "rt")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    os.makedirs(os.path.join(work, "VelmoraCfg"))
    shutil.copy(program, os.path.join(work, "Velmora"))
    port = free_port()
    proc = subprocess.Popen([os.path.join(work, "Velmora"), "--headless", "--simulate", "--scpi=%d" % port],
                            cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                c = Connection(port)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        while c.ask("FETC:CURR?;*CLS") == "9.91E+37" and time.monotonic() < deadline:
            time.sleep(0.1)

        n = 2000
        t0 = time.perf_counter()
        for _ in range(n):
            c.ask("FETC:CURR?")
        lockstep = n / (time.perf_counter() - t0)

        t0 = time.perf_counter()
        for _ in range(batches):
            c.send("FETC:CURR?\n" * 50)
            for _ in range(50):
                c.line()
        batch = batches * 50 / (time.perf_counter() - t0)

        first, second = [], []
        for _ in range(200):
            t0 = time.perf_counter()
            c.send("FETC:CURR?\nFETC:PEAK?\n")
            c.line()
            first.append((time.perf_counter() - t0) * 1000)
            c.line()
            second.append((time.perf_counter() - t0) * 1000)

        print("lockstep   %.0f lines/s" % lockstep)
        print("batch50    %.0f lines/s (%d batches of 50)" % (batch, batches))
        print("pipelined  first answer p50 %.3f ms p99 %.3f ms; second p50 %.3f ms p99 %.3f ms"
              % (percentile(first, 50), percentile(first, 99), percentile(second, 50), percentile(second, 99)))

        c.send("SENS:SPE FAST;:TRIG:COUN 1000\n")
        if c.ask("SYST:ERR?") != '0,"No error"':
            print("count1000  not supported by this program")
            return
        c.ask("MEAS:CURR?")  # fast mode in force
        t0 = time.perf_counter()
        values = c.ask("READ?").split(",")
        took = time.perf_counter() - t0
        print("count1000  %d readings in %.3f s, %.0f readings/s" % (len(values), took, len(values) / took))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
