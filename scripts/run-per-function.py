#!/usr/bin/env python3
"""Runs the CTest tests of a build folder with each Qt Test function in a
process of its own, in parallel, and says which failed.

    run-per-function.py BUILD_DIR [CTEST_ARGS...]   (e.g. -R tst_serverudp)

Used by scripts/tsan.sh. Under ThreadSanitizer a test program runs several
times slower and its runtime keeps memory for every dlopen() (Qt loads its
plugins again for every window): a process per function keeps each one small
and short, and spreads the long programs over every core. The tests'
environment, working folder, time-out, skip expression and resource locks are
taken from CTest (tests sharing a lock run one after another); programs that
are not Qt Test programs run whole. A job that fails runs once more, as the
sanitizer's slowdown can make a test miss a wait; the caller still counts
every sanitizer report of both runs.
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys
import threading


def ctest_tests(build, ctest_args):
    listing = subprocess.run(
        ["ctest", "--test-dir", build, "--show-only=json-v1", *ctest_args],
        check=True, capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test["command"], props


def environment(props):
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        key, _, value = entry.partition("=")
        env[key] = value
    return env


def functions(command, props):
    """The Qt Test functions of a program, or None when it is not one."""
    if len(command) != 1 or not os.path.basename(command[0]).startswith("tst_"):
        return None
    listed = subprocess.run(command + ["-functions"], cwd=props.get("WORKING_DIRECTORY"),
                            env=environment(props), capture_output=True, text=True,
                            errors="replace", timeout=300)
    names = [line[:-2] for line in listed.stdout.splitlines() if line.endswith("()")]
    return names if listed.returncode == 0 and names else None


def run(job):
    label, command, props = job
    try:
        done = subprocess.run(command, cwd=props.get("WORKING_DIRECTORY"),
                              env=environment(props), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace",
                              timeout=props.get("TIMEOUT", 1500))
        output, code = done.stdout, done.returncode
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout or ""
        if isinstance(output, bytes):
            output = output.decode(errors="replace")
        output, code = output + "\n(time-out)", -1
    skip = any(re.search(pattern, output, re.M)
               for pattern in props.get("SKIP_REGULAR_EXPRESSION", []))
    return "skipped" if skip else ("passed" if code == 0 else "failed"), output


def run_all(jobs, counts):
    """Runs the jobs; returns those that failed."""
    # Jobs that share a resource lock run one after another in a lane of their
    # own, so that waiting for the lock holds no worker.
    lanes = {}
    free = []
    for job in jobs:
        resources = job[2].get("RESOURCE_LOCK", [])
        (lanes.setdefault(tuple(sorted(resources)), []) if resources else free).append(job)

    failed = []
    report_lock = threading.Lock()

    def report(job, outcome, output):
        with report_lock:
            counts[outcome] += 1
            print(f"{outcome:8} {job[0]}", flush=True)
            if outcome == "failed":
                failed.append(job)
                print(f"===== {job[0]}\n{output}\n===== end of {job[0]}", flush=True)

    def lane(lane_jobs):
        for job in lane_jobs:
            report(job, *run(job))

    workers = max(2, (os.cpu_count() or 2) - len(lanes))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(lanes))) as lane_pool:
        lane_futures = [lane_pool.submit(lane, lane_jobs) for lane_jobs in lanes.values()]
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {pool.submit(run, job): job for job in free}
            for future in concurrent.futures.as_completed(futures):
                report(futures[future], *future.result())
        for future in lane_futures:
            future.result()
    return failed


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build, ctest_args = sys.argv[1], sys.argv[2:]
    tests = list(ctest_tests(build, ctest_args))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        listed = list(pool.map(lambda test: functions(test[1], test[2]), tests))
    jobs = []
    for (name, command, props), names in zip(tests, listed):
        if names is None:
            jobs.append((name, command, props))
        else:
            jobs.extend((f"{name} {function}", command + [function], props) for function in names)

    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failed = run_all(jobs, counts)
    print(f"\n{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped "
          f"of {len(jobs)}", flush=True)
    if failed:
        print(f"\nRunning the {len(failed)} failed again:", flush=True)
        again = {"passed": 0, "failed": 0, "skipped": 0}
        failed = run_all(failed, again)
        print(f"\nagain: {again['passed']} passed, {again['failed']} failed", flush=True)
    for job in failed:
        print(f"failed twice: {job[0]}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
