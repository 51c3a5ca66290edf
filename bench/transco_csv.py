"""Times Python's csv module on a CSV file, for comparison with our reader and writer.

Usage: python3 transco_csv.py FILE
Prints one line of JSON: {"parse_s": ..., "write_s": ..., "rows": ...}. The file is read into
memory (and wrapped as a text stream) first; only parsing and writing (to memory) are timed, as
on the C++ side.
"""
import csv
import io
import json
import sys
import time


def main() -> None:
    with open(sys.argv[1], encoding="utf-8", newline="") as handle:
        text = handle.read()
    source = io.StringIO(text)
    start = time.perf_counter()
    rows = list(csv.reader(source))
    parsed = time.perf_counter()
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    written = time.perf_counter()
    print(json.dumps({"parse_s": parsed - start, "write_s": written - parsed, "rows": len(rows)}))


if __name__ == "__main__":
    main()
