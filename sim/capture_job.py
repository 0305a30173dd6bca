#!/usr/bin/env python3
"""Writes one job's data from a simulated printer's capture file to standard
output, without the PJL frame that a port with a PJL parser wraps around it.

usage: capture_job.py CAPTURE [--from OFFSET] [-n N]

A capture holds everything the printer took: the device's PJL INFO queries
at each start, then each job between "@PJL JOB ..." and the UEL before
"@PJL EOJ". -n picks the Nth job after OFFSET (1 the first, -1 the last, the
default); exit status 1 when there is no such job."""
import argparse
import sys

UEL = b"\x1b%-12345X"
EOJ = UEL + b"@PJL\r\n@PJL EOJ"


def jobs(data):
    """The data of each whole framed job in data, in order."""
    found, at = [], 0
    while True:
        start = data.find(b"@PJL JOB", at)
        if start < 0:
            return found
        body = data.find(b"\r\n", start)
        end = data.find(EOJ, body) if body >= 0 else -1
        if end < 0:
            return found
        found.append(data[body + 2:end])
        at = end + len(EOJ)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("capture")
    p.add_argument("--from", dest="offset", type=int, default=0)
    p.add_argument("-n", type=int, default=-1)
    a = p.parse_args()
    with open(a.capture, "rb") as f:
        listed = jobs(f.read()[a.offset:])
    index = a.n - 1 if a.n > 0 else a.n
    if a.n == 0 or not -len(listed) <= index < len(listed):
        print(f"{a.capture}: no job {a.n} (it holds {len(listed)} framed jobs)", file=sys.stderr)
        return 1
    sys.stdout.buffer.write(listed[index])
    return 0


if __name__ == "__main__":
    sys.exit(main())
