#!/usr/bin/python3
"""End to end: Debian's PyVISA (pyvisa-py backend) against the real program.

    scpi_pyvisa.py VELMORA [--headless]

With --headless the program runs without a display (no DISPLAY, no
WAYLAND_DISPLAY) and every start gets --headless. Copies the program into a temporary folder, starts it with a scene file of
fixed values and --scpi on a free port, then reads both channels through a
TCPIP SOCKET resource and compares them with the scene, sets a range and the
gain and checks the readings log and the saved configuration, provokes each
error, and prints the round-trip times of FETC:CURR? and MEAS:CURR?. Meant to
run inside an X server (see scpi_pyvisa_x11.sh), or without one when headless.
Every wait is bounded.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from scpi_testlib import CURRENT_UA, PEAK_V, check, close_to, free_port, program_folder, start

import pyvisa



def raw_client(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    return s


def read_line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data.decode()


HEADLESS = "--headless" in sys.argv[2:]
EXTRA = ["--headless"] if HEADLESS else []
# Without a display at all: neither variable is set for the program.
ENV = {k: v for k, v in os.environ.items() if not (HEADLESS and k in ("DISPLAY", "WAYLAND_DISPLAY"))}
if HEADLESS:
    # A runtime folder of its own: the copy socket and the instrument lock
    # are not shared with programs other tests run at the same time.
    ENV["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="velmora-rt-")


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="velmora-scpi-")
    proc = None
    try:
        exe, scene = program_folder(program, work)
        log = os.path.join(work, "readings.csv")
        cfg = os.path.join(work, "VelmoraCfg", "Velmora.cfg")

        # A port another program holds ends the start with status 2, naming
        # it, and leaves no new trace file behind.
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            busy = holder.getsockname()[1]
            trace = os.path.join(work, "new-trace.bin")
            started = subprocess.run([exe] + EXTRA + ["--simulate=" + scene, "--scpi=%d" % busy, "--trace", trace],
                                     cwd=work, capture_output=True, text=True, timeout=20, env=ENV)
        check(not os.path.exists(trace), "busy port: the new trace file is left behind")
        check(started.returncode == 2, "busy port: status %d, %r" % (started.returncode, started.stderr))
        # (the toolkit may add warnings of its own on other lines)
        ours = [line for line in started.stderr.splitlines() if line.startswith("Velmora:")]
        check(len(ours) == 1 and ("port %d:" % busy) in ours[0], "busy port message: %r" % started.stderr)

        port = free_port()
        out = open(os.path.join(work, "program.out"), "w")
        proc = start(exe, ["--simulate=" + scene, "--scpi=%d" % port, "--log", log], work, out, ENV, EXTRA)

        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n",
                                write_termination="\n", timeout=5000)

        idn = inst.query("*IDN?").split(",")
        check(len(idn) == 4 and idn[:3] == ["Velmora", "TransImpedance Amplifier", "SIMULATED"], "IDN %r" % idn)
        check(inst.query("syst:dev?") == "SIMULATED", "device")

        # Both channels read what the scene gives (the converters quantise).
        amps = float(inst.query("MEAS:CURR?"))
        volts = float(inst.query("MEASure:PEAK?"))
        check(close_to(amps, CURRENT_UA * 1e-6, 0.01), "current %g A" % amps)
        check(close_to(volts, PEAK_V, 0.01), "peak %g V" % volts)
        check(close_to(float(inst.query("FETC:CURR?")), amps, 0.01), "fetched current")
        check(close_to(float(inst.query("fetch:peak?")), volts, 0.01), "fetched peak")

        # A range and the gain, as the option and gain buttons set them.
        inst.write("SENS:CURR:RANG 1E-5")
        inst.write("SENS:PEAK:RANG 0.25")
        inst.write("OUTP:GAIN 0.37")
        check(inst.query("SENS:CURR:RANG?") == "1.000000E-05", "current range")
        check(inst.query("SENS:CURR:RANG:AUTO?") == "0", "current range auto")
        check(inst.query("SENS:PEAK:RANG?") == "3.000000E-01", "peak range")
        check(inst.query("OUTP:GAIN?") == "0.37", "gain")
        # *OPC? answers once the ticks serving those three have run: the
        # potentiometer has moved and both ranges have been read in.
        check(inst.query("*OPC?") == "1", "operation complete")
        served = {}
        for row in [line.split(",") for line in open(log, newline="").read().split("\r\n")[1:] if line]:
            served[row[1]] = row
        check(served["gain"][5] == "0.37", "gain not served at *OPC?: %r" % served["gain"])
        check(served["current"][4] == "10 uA", "current range not served at *OPC?: %r" % served["current"])
        inst.query("MEAS:CURR?")
        inst.query("MEAS:PEAK?")
        # The gain panel is served every third tick: three services of the
        # current panel cover one of the gain panel.
        for _ in range(3):
            inst.query("MEAS:CURR?")
        chain = float(inst.query("OUTP:GAIN:CHA?"))
        check(chain > 0, "chain gain %g" % chain)

        rows = [line.split(",") for line in open(log, newline="").read().split("\r\n")[1:] if line]
        last = {}
        for row in rows:
            last[row[1]] = row
        check(last["current"][4] == "10 uA", "log current range %r" % last["current"])
        check(last["peak"][4] == "300 mV", "log peak range %r" % last["peak"])
        check(last["gain"][5] == "0.37", "log gain %r" % last["gain"])

        # Each error, in order, through the error queue.
        check(inst.query("SYST:ERR?") == '0,"No error"', "no error yet")
        for line in ["BOGUS:CMD", "OUTP:GAIN", "OUTP:GAIN 2", "MEAS::CURR?", "*IDN? 5"]:
            inst.write(line)
        for expected in ['-113,"Undefined header"', '-109,"Missing parameter"', '-222,"Data out of range"',
                         '-102,"Syntax error"', '-108,"Parameter not allowed"', '0,"No error"']:
            got = inst.query("SYST:ERR?")
            check(got == expected, "error %r, expected %r" % (got, expected))
        for _ in range(40):
            inst.write("BOGUS")
        errors = [inst.query("SYST:ERR?") for _ in range(17)]
        check(errors[14] == '-113,"Undefined header"' and errors[15] == '-350,"Queue overflow"'
              and errors[16] == '0,"No error"', "queue %r" % errors)

        # Exactly as many errors as the queue holds: every one real, no overflow.
        for _ in range(16):
            inst.write("BOGUS")
        errors = [inst.query("SYST:ERR?") for _ in range(17)]
        check(errors[:16] == ['-113,"Undefined header"'] * 16 and errors[16] == '0,"No error"', "queue %r" % errors)

        # A line over 4096 characters is an error in the queue, nothing sent,
        # and the connection goes on; four clients at most.
        long_line = raw_client(port)
        long_line.sendall(b"A" * 5000 + b"\n*OPC?\nSYST:ERR?\n")
        check(read_line(long_line) == "1\n", "long line: the next line's answer")
        check(read_line(long_line) == '-223,"Too much data"\n', "long line: the error queued")
        long_line.close()
        # Readings in the forms drivers send, then counts, the buffer, a filter and a null.
        check(close_to(float(inst.query("MEAS:CURR? DEF,DEF")), CURRENT_UA * 1e-6, 0.01), "MEAS:CURR? DEF,DEF")
        check(close_to(float(inst.query("MEAS:SCAL:CURR:DC? 1e-5,1e-9")), CURRENT_UA * 1e-6, 0.01),
              "MEAS:SCAL:CURR:DC? with range and resolution")
        inst.write("TRIG:COUN 5")
        values = [float(v) for v in inst.query("READ?").split(",")]
        check(len(values) == 5 and all(close_to(v, CURRENT_UA * 1e-6, 0.01) for v in values), "READ? of 5 %r" % values)
        inst.write("INIT")
        check(inst.query("*OPC?") == "1", "INIT then *OPC?")
        check(len(inst.query("FETC?").split(",")) == 5, "FETC? after INIT")
        inst.write("FORM:ELEM READ,TIME")
        check(len(inst.query("TRAC:DATA?").split(",")) == 10 and inst.query("TRAC:POIN?") == "5", "TRAC:DATA?")
        inst.write("FORM:ELEM READ;:TRIG:COUN 1;:AVER:COUN 4;TCON REP;STAT ON")
        check(close_to(float(inst.query("READ?")), CURRENT_UA * 1e-6, 0.01), "averaged READ?")
        inst.write("CALC:NULL:ACQ")
        check(abs(float(inst.query("READ?"))) < 0.01 * CURRENT_UA * 1e-6, "READ? with the null on")
        inst.write("*RST")
        check(inst.query("CALC:NULL?;:AVER?;:TRIG:COUN?;:SENS:SPE?") == "0;0;1;NORM", "*RST")
        check(inst.query("SYST:ERR?") == '0,"No error"', "no error in the forms drivers send")
        others = [raw_client(port) for _ in range(3)]
        for s in others:
            s.sendall(b"*OPC?\n")
            check(read_line(s) == "1\n", "one of four clients")
        fifth = raw_client(port)
        fifth.sendall(b"*OPC?\n")
        check(read_line(fifth) == '-310,"System error; too many connections"\n', "a fifth client is told why")
        try:
            refused = fifth.recv(10) == b""
        except ConnectionResetError:
            refused = True
        check(refused, "a fifth client was served")
        for s in others + [fifth]:
            s.close()

        # The README's example, as a user would paste it, on this port.
        readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")).read()
        block = readme.split("<!-- scpi-example")[1].split("```python\n")[1].split("```")[0]
        example = subprocess.run(["/usr/bin/python3", "-c", block.replace("::5025::", "::%d::" % port)],
                                 capture_output=True, text=True, timeout=30)
        check(example.returncode == 0, "README example: %s" % example.stderr)
        lines = example.stdout.splitlines()
        check(len(lines) == 4 and lines[0].startswith("Velmora,") and lines[3] == '0,"No error"',
              "README example printed %r" % example.stdout)

        # Round trips, for the record.
        n = 200
        t0 = time.perf_counter()
        for _ in range(n):
            inst.query("FETC:CURR?")
        fetch_ms = (time.perf_counter() - t0) / n * 1000
        m = 10
        t0 = time.perf_counter()
        for _ in range(m):
            inst.query("MEAS:CURR?")
        measure_ms = (time.perf_counter() - t0) / m * 1000
        print("FETC:CURR? round trip %.3f ms (mean of %d); MEAS:CURR? %.0f ms (mean of %d)"
              % (fetch_ms, n, measure_ms, m))
        inst.close()
        rm.close()

        # The gain set over SCPI is saved at exit like any other.
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=20)
        proc = None
        check(status == 0, "program ended with %d" % status)
        saved = open(cfg, newline="").read()
        check(re.search(r"\[PGrp\]\r\nPotPos = +37\r\n", saved), "saved configuration %r" % saved)

        # Without an instrument (the real driver, nothing plugged in) a
        # reading is SCPI's not-a-number with "Hardware missing".
        proc = start(exe, ["--scpi=%d" % port], work, out, ENV, EXTRA)
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n",
                                write_termination="\n", timeout=5000)
        check(inst.query("SYST:DEV?") == "NONE", "device without an instrument")
        check(inst.query("*IDN?").split(",")[2] == "NONE", "identity without an instrument")
        check(inst.query("MEAS:CURR?") == "9.91E+37", "measured current without an instrument")
        check(inst.query("FETC:PEAK?") == "9.91E+37", "fetched peak without an instrument")
        for _ in range(2):
            check(inst.query("SYST:ERR?") == '-241,"Hardware missing"', "hardware missing")
        inst.close()
        rm.close()
        proc.send_signal(signal.SIGTERM)
        check(proc.wait(timeout=20) == 0, "program without an instrument ended badly")
        proc = None
        print("PASS")
    finally:
        if proc is not None:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
        if HEADLESS:
            shutil.rmtree(ENV["XDG_RUNTIME_DIR"], ignore_errors=True)


if __name__ == "__main__":
    main()
