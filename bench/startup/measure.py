#!/usr/bin/env python3
"""Start-up figures of the desktop host, run under Xvfb by run.sh.

Per round:
  one-route a FastAPI app with one health route (same venv, same uvicorn)
  backend   the backend alone (venv uvicorn) from start to its first health answer
            (it answers as soon as it takes requests) and on to the answer of the
            page's first request (waits until the database is open and migrated):
            first start on a fresh data folder (migrations), then a warm start on it
  bare      a bare WebKitGTK window from start to its page's first script
  host      the host from start to the page's first script and to
            window.__ZV_BACKEND_URL being set: first start on a fresh data folder,
            then a warm start on the same folders (the normal case); and the
            resident memory of the host, its web and network processes and its backend
Prints medians, the backend's ratio to the one-route app (wall clock and CPU time
to the first health answer, and to the page's first real answer), and each host start's ratio to its own floor: the
slower of (bare window, backend start of the same kind) plus one 200 ms health
interval, the floor when the two overlap (and, for comparison, to their sum).
"""
import argparse
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def interpreter():
    return os.environ.get("ZV_PYTHON") or os.path.expanduser("~/.cache/zentavo/backend-venv/bin/python")


HEALTH_INTERVAL_MS = 200


def cpu_ms(pid):
    """User plus system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


# What the page asks first once it knows the backend's address; it waits for the
# database, where health answers as soon as the service takes requests.
FIRST_PAGE_REQUEST = "/api/auth/status"


def backend_ready_ms(data_dir, app="app.main:app", cwd=os.path.join(ROOT, "backend"), first_request=None):
    """Wall-clock ms from start to the first health answer and the CPU ms spent by
    then; with `first_request`, also both figures at that request's answer, sent
    right after the health answer as the page does."""
    port = free_port()
    env = dict(os.environ, ZV_DATA_DIR=data_dir, PYTHONUNBUFFERED="1")
    start = time.monotonic()
    proc = subprocess.Popen([interpreter(), "-m", "uvicorn", app, "--host", "127.0.0.1",
                             "--port", str(port), "--no-access-log"], cwd=cwd,
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        healthy = None
        while time.monotonic() - start < 30:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/health", timeout=0.5) as r:
                    if r.status == 200:
                        healthy = (time.monotonic() - start) * 1000, cpu_ms(proc.pid)
                        break
            except OSError:
                pass
            time.sleep(0.005)
        if healthy is None:
            raise RuntimeError("backend did not become healthy")
        if first_request is None:
            return healthy
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{first_request}", timeout=30) as r:
            if r.status != 200:
                raise RuntimeError(f"{first_request} answered {r.status}")
        return healthy + ((time.monotonic() - start) * 1000, cpu_ms(proc.pid))
    finally:
        proc.kill()
        proc.wait()


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except OSError:
            pass
    return found


def descendants(pid):
    found = []
    for child in children(pid):
        found.append(child)
        found.extend(descendants(child))
    return found


def wait_gone(pids, timeout=15):
    """WebKit's helper processes outlive the window briefly and still write into
    the data folders; removing those folders before they end fails."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        alive = [pid for pid in pids if os.path.exists(f"/proc/{pid}") and not is_zombie(pid)]
        if not alive:
            return
        time.sleep(0.05)


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_window(argv, env, marks_wanted, timeout=40):
    """Starts a window program, returns ({mark: ms after start}, memory)."""
    start_wall = time.time() * 1000
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
    marks, buffer = {}, b""
    deadline = time.monotonic() + timeout
    try:
        # Read raw chunks: two marks can arrive in one chunk, and a buffered
        # readline would leave the second where select() no longer sees it.
        while set(marks_wanted) - set(marks) and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.2)
            if not ready:
                continue
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                parts = line.decode(errors="replace").split()
                if len(parts) == 3 and parts[0] == "MARK":
                    marks[parts[1]] = float(parts[2]) - start_wall
        if set(marks_wanted) - set(marks):
            raise RuntimeError(f"{argv[0]}: missing marks {set(marks_wanted) - set(marks)}")
        time.sleep(1.5)  # let the page settle before reading memory
        memory = {"self": rss_mb(proc.pid)}
        for child in children(proc.pid):
            name = comm(child)
            if name.startswith("WebKitWebProces"):
                memory["web"] = memory.get("web", 0) + rss_mb(child)
            elif name.startswith("WebKitNetworkPr"):
                memory["network"] = memory.get("network", 0) + rss_mb(child)
            elif name.startswith("python"):
                memory["backend"] = memory.get("backend", 0) + rss_mb(child)
        return marks, memory
    finally:
        helpers = descendants(proc.pid)
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        wait_gone(helpers)


def median(values):
    return statistics.median(values)


def target(measure, figure, condition, met):
    """One line per target, the same in every bench, so a summary can collect them."""
    return f"TARGET {measure}: {figure} (target {condition}): {'met' if met else 'NOT met'}"


BACKEND_RATIO_TARGET = 1.5
HOST_RATIO_TARGET = 1.15


def backend_rounds(rounds):
    """Per round the one-route app, then the backend's first and warm start on one fresh folder."""
    results = {}
    for _ in range(rounds):
        with tempfile.TemporaryDirectory(prefix="zv-bench-") as tmp:
            ms, cpu = backend_ready_ms(os.path.join(tmp, "one-route-data"), "one_route_app:app",
                                       os.path.dirname(os.path.abspath(__file__)))
            results.setdefault("one_route", []).append(ms)
            results.setdefault("one_route_cpu", []).append(cpu)
            # The first start on a fresh folder runs the migrations; every later start is warm.
            for kind in ("backend_first", "backend"):
                figures = backend_ready_ms(os.path.join(tmp, "backend-data"), first_request=FIRST_PAGE_REQUEST)
                for suffix, value in zip(("", "_cpu", "_answer", "_answer_cpu"), figures):
                    results.setdefault(kind + suffix, []).append(value)
    return results


def print_backend(m):
    print(f"  one-route FastAPI app, start to first health:  {m['one_route']:7.0f} ms  (CPU {m['one_route_cpu']:.0f} ms)")
    print(f"  backend alone, first start (migrations):       {m['backend_first']:7.0f} ms  (CPU {m['backend_first_cpu']:.0f} ms)")
    print(f"    and to the page's first real answer:         {m['backend_first_answer']:7.0f} ms  "
          f"(CPU {m['backend_first_answer_cpu']:.0f} ms)")
    print(f"  backend alone, warm start to first health:     {m['backend']:7.0f} ms  (CPU {m['backend_cpu']:.0f} ms)")
    print(f"    and to the page's first real answer:         {m['backend_answer']:7.0f} ms  "
          f"(CPU {m['backend_answer_cpu']:.0f} ms)  ({FIRST_PAGE_REQUEST}, waits for the database)")
    print(f"  warm start to the page's first real answer / one-route app's health: "
          f"{m['backend_answer'] / m['one_route']:.2f}x wall clock, "
          f"{m['backend_answer_cpu'] / m['one_route_cpu']:.2f}x CPU time")
    wall, cpu = m["backend"] / m["one_route"], m["backend_cpu"] / m["one_route_cpu"]
    print(target("backend warm start to first health / one-route app, wall clock", f"{wall:.2f}x",
                 f"<= {BACKEND_RATIO_TARGET}x", wall <= BACKEND_RATIO_TARGET))
    print(target("backend warm start to first health / one-route app, CPU time", f"{cpu:.2f}x",
                 f"<= {BACKEND_RATIO_TARGET}x", cpu <= BACKEND_RATIO_TARGET))


def backend_only(rounds):
    results = backend_rounds(rounds)
    print(f"medians over {rounds} rounds (load {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores):")
    print_backend({key: median(values) for key, values in results.items()})
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--backend-only", action="store_true",
                        help="only the backend beside the one-route app (no host build, no display)")
    args = parser.parse_args()
    if args.backend_only:
        return backend_only(args.rounds)
    bench = os.path.join(args.build, "bench")

    keys = ["bare", "bare_mem", "host_first_script", "host_first_url", "host_script", "host_url", "host_mem"]
    results = {key: [] for key in keys}
    for round_no in range(args.rounds):
        for key, values in backend_rounds(1).items():
            results.setdefault(key, []).extend(values)
        with tempfile.TemporaryDirectory(prefix="zv-bench-") as tmp:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "xdg-data"),
                       XDG_CACHE_HOME=os.path.join(tmp, "xdg-cache"))
            marks, memory = run_window([os.path.join(bench, "bench_bare_window")], env, ["first_script"])
            results["bare"].append(marks["first_script"])
            results["bare_mem"].append(memory)

            env = dict(env, ZV_PYTHON=interpreter(), ZV_DATA_DIR=os.path.join(tmp, "host-data"),
                       XDG_DATA_HOME=os.path.join(tmp, "host-xdg-data"), XDG_CACHE_HOME=os.path.join(tmp, "host-xdg-cache"))
            env.pop("SPDLOG_LEVEL", None)
            # First start on fresh folders, then a warm start on the same ones.
            for prefix in ("host_first_", "host_"):
                marks, memory = run_window([os.path.join(bench, "zentavo-bench-host")], env,
                                           ["first_script", "backend_url"])
                results[prefix + "script"].append(marks["first_script"])
                results[prefix + "url"].append(marks["backend_url"])
            results["host_mem"].append(memory)
        print(f"round {round_no + 1}: one-route {results['one_route'][-1]:.0f} ms, "
              f"backend first {results['backend_first'][-1]:.0f} ms, warm {results['backend'][-1]:.0f} ms, "
              f"bare {results['bare'][-1]:.0f} ms, host first start: backend URL {results['host_first_url'][-1]:.0f} ms, "
              f"warm start: first script {results['host_script'][-1]:.0f} ms, backend URL {results['host_url'][-1]:.0f} ms",
              flush=True)

    m = {key: median(values) for key, values in results.items() if key not in ("bare_mem", "host_mem")}
    warm_floor = max(m["bare"], m["backend"]) + HEALTH_INTERVAL_MS
    first_floor = max(m["bare"], m["backend_first"]) + HEALTH_INTERVAL_MS
    mem = lambda key, part: median([x.get(part, 0.0) for x in results[key]])
    print()
    print(f"medians over {args.rounds} rounds (load {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores):")
    print(f"  bare WebKitGTK window, start to first script:  {m['bare']:7.0f} ms")
    print(f"  host warm start, the page's first script:      {m['host_script']:7.0f} ms")
    print(f"  host warm start, __ZV_BACKEND_URL set:         {m['host_url']:7.0f} ms")
    print(f"  host first start, __ZV_BACKEND_URL set:        {m['host_first_url']:7.0f} ms")
    print_backend(m)
    for kind, url, floor in (("warm", m["host_url"], warm_floor), ("first", m["host_first_url"], first_floor)):
        print(target(f"host {kind} start to __ZV_BACKEND_URL / (max(bare window, {kind} backend) + "
                     f"{HEALTH_INTERVAL_MS} ms)", f"{url / floor:.2f}x", f"<= {HOST_RATIO_TARGET}x",
                     url / floor <= HOST_RATIO_TARGET))
    print(f"  ratio warm first script / (bare + warm backend):  {m['host_script'] / (m['bare'] + m['backend']):5.2f}")
    print(f"  resident memory host {mem('host_mem', 'self'):.0f} MB, web process {mem('host_mem', 'web'):.0f} MB, "
          f"network process {mem('host_mem', 'network'):.0f} MB, backend {mem('host_mem', 'backend'):.0f} MB, "
          f"together {median([sum(x.values()) for x in results['host_mem']]):.0f} MB")
    print(f"  resident memory bare {mem('bare_mem', 'self'):.0f} MB, web process {mem('bare_mem', 'web'):.0f} MB, "
          f"network process {mem('bare_mem', 'network'):.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
