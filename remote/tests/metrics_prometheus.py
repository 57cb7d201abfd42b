#!/usr/bin/python3
"""The metrics page against programs nobody here wrote: promtool checks the
page, and Debian's Prometheus, started here on a free loopback port, scrapes
`Velmora --headless --simulate --metrics=PORT` and answers a query for the
current of the simulated instrument through its HTTP API."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=5) as reply:
        return reply.status, reply.read().decode()


def wait_for(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            got = probe()
            if got:
                return got
        except (OSError, urllib.error.URLError, ValueError, KeyError):
            pass
        time.sleep(0.2)
    sys.exit(f"FAIL: {what} within {seconds} s")


def main():
    program = sys.argv[1]
    for tool in ("promtool", "prometheus"):
        if shutil.which(tool) is None:
            sys.exit(f"FAIL: {tool} is not installed (scripts/setup.sh installs the prometheus package)")
    work = tempfile.mkdtemp(prefix="velmora-prometheus-")
    metrics_port, prom_port = free_port(), free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    velmora = subprocess.Popen([program, "--headless", "--simulate", f"--metrics={metrics_port}"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    prometheus = None
    try:
        page_url = f"http://127.0.0.1:{metrics_port}/metrics"
        page = wait_for("the metrics page", lambda: get(page_url)[1], 20)
        # Refused forms, from a client other than the project's own.
        for method, path, status in (("POST", "/metrics", 405), ("GET", "/", 404)):
            request = urllib.request.Request(f"http://127.0.0.1:{metrics_port}{path}", method=method)
            try:
                urllib.request.urlopen(request, timeout=5)
                sys.exit(f"FAIL: {method} {path} was served")
            except urllib.error.HTTPError as e:
                if e.code != status:
                    sys.exit(f"FAIL: {method} {path} gave {e.code}, not {status}")
        check = subprocess.run(["promtool", "check", "metrics"], input=page, capture_output=True, text=True)
        if check.returncode != 0:
            sys.exit(f"FAIL: promtool check metrics:\n{check.stdout}{check.stderr}\n{page}")

        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: velmora\n"
                    f"    static_configs:\n      - targets: ['127.0.0.1:{metrics_port}']\n")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={os.path.join(work, 'data')}",
             f"--web.listen-address=127.0.0.1:{prom_port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def current():
            _, body = get(f"http://127.0.0.1:{prom_port}/api/v1/query?query=velmora_current_amperes")
            result = json.loads(body)["data"]["result"]
            for series in result:
                if series["metric"].get("serial") == "SIMULATED" and series["metric"].get("job") == "velmora":
                    return float(series["value"][1])
            return None

        amperes = wait_for("a scraped velmora_current_amperes{serial=\"SIMULATED\"}", current, 60)
        if not 0 <= amperes < 1e-4:
            sys.exit(f"FAIL: the simulated current came back as {amperes} A")
        up = wait_for("the scrape target up", lambda: json.loads(
            get(f"http://127.0.0.1:{prom_port}/api/v1/query?query=up")[1])["data"]["result"], 30)
        if up[0]["value"][1] != "1":
            sys.exit(f"FAIL: the target is not up: {up}")
        print(f"ok: promtool passes the page; Prometheus scraped {amperes} A from the simulated instrument")
    finally:
        for p in (prometheus, velmora):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
