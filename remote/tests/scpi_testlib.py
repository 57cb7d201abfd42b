"""What the end-to-end SCPI tests share: failing with a message, a free port,
a program folder with a scene of fixed values, and starting the program until
its SCPI port answers. Every wait is bounded."""
import os
import shutil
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


CURRENT_UA = 2.5  # the scene's photocurrent
PEAK_V = 0.15  # and its peak level


def program_folder(program, work):
    """Copies PROGRAM into WORK beside an empty VelmoraCfg/ and writes a scene of
    CURRENT_UA and PEAK_V; returns the copy's path and the scene's."""
    os.makedirs(os.path.join(work, "VelmoraCfg"))
    exe = os.path.join(work, "Velmora")
    shutil.copy(program, exe)
    scene = os.path.join(work, "fixed.scn")
    with open(scene, "w") as f:
        f.write("0 %g %g\n" % (CURRENT_UA, PEAK_V))
    return exe, scene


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
