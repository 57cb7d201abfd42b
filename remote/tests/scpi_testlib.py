"""What the end-to-end SCPI tests share: failing with a message, a free port,
and starting the program until its SCPI port answers. Every wait is bounded."""
import socket
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def close_to(value, expected, tolerance):
    return abs(value - expected) <= tolerance * abs(expected)


def start(exe, args, work, out, env, extra=()):
    """Starts EXE EXTRA ARGS in WORK (output to OUT) and waits until its --scpi=PORT answers."""
    port = int([a for a in args if a.startswith("--scpi=")][0].split("=")[1])
    proc = subprocess.Popen([exe] + list(extra) + args, cwd=work, stdout=out, stderr=subprocess.STDOUT, env=env)
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            if proc.poll() is not None:
                fail("program ended with %s: %s" % (proc.returncode, open(out.name).read()))
            if time.monotonic() >= deadline:
                proc.kill()
                fail("the SCPI port never opened")
            time.sleep(0.1)
