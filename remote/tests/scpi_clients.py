#!/usr/bin/python3
"""End to end: lab clients other people wrote against the real program.

    scpi_clients.py VELMORA

Starts the program headless with the simulated instrument on a free port (in
a temporary folder, with a runtime folder of its own), then drives it with
Debian's socat (a pipe that ends its sending side), lxi-tools' `lxi scpi`
(one connection per command) and a PyMeasure instrument class (reset(), id,
a measurement property, check_errors()). Every wait is bounded.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from scpi_testlib import CURRENT_UA, PEAK_V, check, close_to, fail, free_port, program_folder, start



ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
ENV["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="velmora-rt-")
LOG = []  # the readings log the program writes


def pipe(port, text, wait=None):
    """printf TEXT | socat - TCP:127.0.0.1:PORT, with socat's own wait after its input ends."""
    command = ["socat"] + (["-t", str(wait)] if wait else []) + ["-", "TCP:127.0.0.1:%d" % port]
    done = subprocess.run(command, input=text, capture_output=True, text=True, timeout=20)
    check(done.returncode == 0, "socat: status %d, %r" % (done.returncode, done.stderr))
    return done.stdout


def lxi(port, command):
    done = subprocess.run(["lxi", "scpi", "--address", "127.0.0.1", "--port", str(port), "--raw", "--timeout", "5",
                           command], capture_output=True, text=True, timeout=20)
    check(done.returncode == 0, "lxi %r: status %d, %r" % (command, done.returncode, done.stderr))
    return done.stdout.strip()


def socat_runs(port):
    # The first services come a moment after the port opens.
    deadline = time.monotonic() + 10
    while pipe(port, "MEAS:CURR?;*CLS\n", wait=5).strip() == "9.91E+37":
        check(time.monotonic() < deadline, "no reading within 10 s")
        time.sleep(0.2)
    # The answers of a peer that ends its sending side are not lost.
    got = pipe(port, "FETC:CURR?\n")
    check(close_to(float(got), CURRENT_UA * 1e-6, 0.01), "socat FETC:CURR? %r" % got)
    got = pipe(port, "*IDN?\n").split(",")
    check(got[:3] == ["Velmora", "TransImpedance Amplifier", "SIMULATED"], "socat *IDN? %r" % got)
    got = pipe(port, "*CLS\nFETC:CURR?\n*IDN?").splitlines()  # the end of the stream ends the last line
    check(len(got) == 2 and got[1].startswith("Velmora,"), "socat: text after the last line end %r" % got)
    got = pipe(port, "A" * 5000 + "\n*OPC?\nSYST:ERR?\n").splitlines()
    check(got == ["1", '-223,"Too much data"'], "socat: a line over the limit %r" % got)
    got = pipe(port, "*OPC?\n" * 1000).splitlines()
    check(got == ["1"] * 1000, "socat: %d answers of 1000" % len(got))
    got = pipe(port, "MEAS:CURR?;*OPC?\nMEAS:PEAK?\n", wait=5).splitlines()
    check(len(got) == 2 and got[0].endswith(";1"), "socat: pending MEASure answers %r" % got)
    check(close_to(float(got[0].split(";")[0]), CURRENT_UA * 1e-6, 0.01), "socat MEAS:CURR? %r" % got)
    check(close_to(float(got[1]), PEAK_V, 0.01), "socat MEAS:PEAK? %r" % got)


def lxi_runs(port):
    idn = lxi(port, "*IDN?").split(",")
    check(idn[:3] == ["Velmora", "TransImpedance Amplifier", "SIMULATED"], "lxi *IDN? %r" % idn)
    # One connection per command: the error of one is read by the next.
    check(lxi(port, "*CLS;*OPC?") == "1", "lxi compound line")
    lxi(port, "BOGUS:CMD")
    check(lxi(port, "SYST:ERR:COUN?") == "1", "lxi error count")
    check(lxi(port, "SYST:ERR?") == '-113,"Undefined header"', "lxi error of an earlier connection")
    lxi(port, "SENS:CURR:RANG 1uA")
    check(lxi(port, "SENS:CURR:RANG?;RANG:AUTO?") == "1.000000E-06;0", "lxi range with a unit")
    check(lxi(port, "SYST:VERS?") == "1999.0", "lxi SYST:VERS?")
    # The reading count is the program's, as the error queue is.
    lxi(port, "CONF:CURR 1e-5;:TRIG:COUN 3")  # the 10 uA range holds the scene's current
    got = lxi(port, "READ?").split(",")
    check(len(got) == 3 and all(close_to(float(v), CURRENT_UA * 1e-6, 0.01) for v in got), "lxi READ? %r" % got)
    lxi(port, "*RST")
    got = lxi(port, "TRIG:COUN?;:MEAS:SCAL:CURR:DC? DEF,DEF").split(";")
    check(got[0] == "1" and close_to(float(got[1]), CURRENT_UA * 1e-6, 0.01), "lxi after *RST %r" % got)
    check(lxi(port, "SYST:ERR:ALL?") == '0,"No error"', "lxi errors left")


def pymeasure_runs(port):
    from pymeasure.adapters import VISAAdapter
    from pymeasure.instruments import Instrument

    class Velmora(Instrument):
        """The amplifier as a PyMeasure instrument class."""
        current = Instrument.measurement("MEAS:CURR?", "The photocurrent in A")
        peak = Instrument.measurement("MEAS:PEAK?", "The peak level in V")
        current_range = Instrument.control("SENS:CURR:RANG?", "SENS:CURR:RANG %g", "The current range in A")
        auto_range = Instrument.control("SENS:CURR:RANG:AUTO?", "SENS:CURR:RANG:AUTO %d", "Auto ranging",
                                        cast=int)

        def __init__(self, adapter, **kwargs):
            super().__init__(adapter, "Velmora amplifier", **kwargs)

        def check_errors(self):
            errors = []
            while True:
                code, message = self.ask("SYST:ERR?").split(",", 1)
                if int(code) == 0:
                    return errors
                errors.append((int(code), message.strip('"')))

    adapter = VISAAdapter("TCPIP::127.0.0.1::%d::SOCKET" % port, visa_library="@py", read_termination="\n",
                          write_termination="\n", timeout=5000)
    amp = Velmora(adapter)
    check(amp.id.startswith("Velmora,TransImpedance Amplifier,SIMULATED,"), "pymeasure id %r" % amp.id)
    amp.current_range = 1e-5
    check(amp.auto_range == 0 and amp.current_range == 1e-5, "pymeasure range")
    amp.reset()
    check(amp.auto_range == 1, "pymeasure reset(): auto ranging")
    check(close_to(amp.current, CURRENT_UA * 1e-6, 0.01), "pymeasure current %r" % amp.current)
    check(close_to(amp.peak, PEAK_V, 0.01), "pymeasure peak")
    check(amp.check_errors() == [], "pymeasure: no errors")
    amp.write("OUTP:GAIN 5")
    check(amp.check_errors() == [(-222, "Data out of range")], "pymeasure: the error")
    check(int(amp.ask("*STB?")) == 0, "pymeasure: status byte")
    # A reading count, a repeating filter and the null, as a driver sets them.
    amp.write("CONF:CURR;:TRIG:COUN 4")
    values = amp.values("READ?")
    check(len(values) == 4 and all(close_to(v, CURRENT_UA * 1e-6, 0.01) for v in values), "pymeasure %r" % values)
    amp.write("TRIG:COUN 1;:AVER:TCON REP;COUN 3;STAT 1")
    check(close_to(amp.current, CURRENT_UA * 1e-6, 0.01), "pymeasure averaged current")
    amp.write("CALC:NULL:ACQ")
    check(abs(amp.current) < 0.01 * CURRENT_UA * 1e-6, "pymeasure current with the null on")
    # The readings log's row carries the nulled read-out that SCPI answers.
    amp.current
    rows = [line.split(",") for line in open(LOG[0]).read().splitlines()]
    current = [row for row in rows if len(row) == 7 and row[1] == "current"]
    check(current and abs(float(current[-1][5])) < 0.01 * CURRENT_UA, "log row with the null on %r" % current[-1:])
    amp.reset()
    check(amp.ask("CALC:NULL?;:AVER?") == "0;0" and amp.check_errors() == [], "pymeasure: reset")
    adapter.connection.close()


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="velmora-clients-")
    proc = None
    try:
        exe, scene = program_folder(program, work)
        port = free_port()
        out = open(os.path.join(work, "program.out"), "w")
        LOG.append(os.path.join(work, "readings.csv"))
        proc = start(exe, ["--simulate=" + scene, "--scpi=%d" % port, "--log=" + LOG[0]], work, out, ENV,
                     ["--headless"])
        for name, run in [("socat", socat_runs), ("lxi", lxi_runs), ("pymeasure", pymeasure_runs)]:
            if name != "pymeasure" and shutil.which(name) is None:
                fail("%s is not installed (scripts/setup.sh test installs it)" % name)
            run(port)
            print("ok:", name)
    finally:
        if proc is not None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(ENV["XDG_RUNTIME_DIR"], ignore_errors=True)


if __name__ == "__main__":
    main()
