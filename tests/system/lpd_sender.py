#!/usr/bin/env python3
# An LPD sender of one job whose data file stops after its first bytes
# until descriptor 3 ends: for jobs that end while their data is still on
# its way. Prints the answers it got, or "cut off after" and those it got
# before the connection ended.
# usage: lpd_sender.py DEV FILE JOB_NAME MODE [STARTED_FILE]
#   half:  the data file subcommand, its answer, the first bytes (then
#          STARTED_FILE is written), the rest and the answer to it
#   eager: the subcommand and the first bytes at once, without waiting for
#          its answer; the rest, and the one answer
#   waits: the subcommand and its answer alone
#   whole: the subcommand and its answer, the whole file and the answer to
#          it, waited for as long as the printer holds (rlpr gives up on
#          an answer after a few seconds, whatever it would have been)
import os
import socket
import sys

FIRST = 3000
dev, path, name, mode = sys.argv[1:5]
started = sys.argv[5] if len(sys.argv) > 5 else None
data = open(path, "rb").read()
job = os.getpid() % 1000
s = socket.create_connection((dev, 515), timeout=100)
acks = []


def answer():
    acks.append(s.recv(1)[0])


def command(line):
    s.sendall(line)
    answer()


try:
    command(b"\x02lp1\n")
    control = b"Hhost\nPtester\nN%s\nldfA%03dhost\n" % (name.encode(), job)
    command(b"\x02%d cfA%03dhost\n" % (len(control), job))
    command(control + b"\0")
    subcommand = b"\x03%d dfA%03dhost\n" % (len(data), job)
    if mode == "waits":
        command(subcommand)
    elif mode == "whole":
        command(subcommand)
        command(data + b"\0")
    else:
        if mode == "eager":
            s.sendall(subcommand + data[:FIRST])
        else:
            command(subcommand)
            s.sendall(data[:FIRST])
        if started:
            open(started, "w").write("started")
        open(3).read()
        s.sendall(data[FIRST:] + b"\0")
        answer()
    print(" ".join(map(str, acks)))
except (ConnectionResetError, BrokenPipeError, IndexError):
    print("cut off after", " ".join(map(str, acks)))
