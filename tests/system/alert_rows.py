#!/usr/bin/env python3
"""The rows of a walk of the Printer MIB's alert table (snmpwalk -On on
stdin): one word per row, sorted, of the columns named by number on the
command line joined by "/" (1, prtAlertIndex, from the instance); "-" for
no row. A row without every column, or
with a column of the wrong type or an empty description, prints "bad-row";
a walk that got no answer prints "timeout"."""
import re
import sys

ENTRY = "1.3.6.1.2.1.43.18.1.1."
TYPES = {2: "INTEGER", 3: "INTEGER", 4: "INTEGER", 5: "INTEGER", 6: "INTEGER",
         7: "INTEGER", 8: "STRING", 9: "Timeticks"}

rows = {}
for line in sys.stdin:
    if "Timeout" in line:
        print("timeout")
        sys.exit(0)
    oid, _, value = line.strip().partition(" = ")
    oid = oid.lstrip(".")
    if not oid.startswith(ENTRY):
        continue
    column, printer, index = (int(x) for x in oid[len(ENTRY):].split("."))
    kind, _, text = value.partition(": ")
    if kind == "Timeticks":
        text = re.sub(r"^\((\d+)\).*", r"\1", text)
    row = rows.setdefault((printer, index), {1: ("", str(index))})
    row[column] = (kind, text.strip('"'))

words = []
for row in rows.values():
    if any(row.get(c, ("", ""))[0] != t for c, t in TYPES.items()) or not row[8][1]:
        words.append("bad-row")
        continue
    words.append("/".join(row[int(c)][1] for c in sys.argv[1:]))
print(" ".join(sorted(words)) or "-")
