"""Times Python's csv module reading a CSV file into rows (file to rows), for the table benchmark.

Usage: python3 table_csv.py FILE
Prints one line of JSON: {"seconds": ..., "cpu_seconds": ..., "rows": ..., "peak_bytes": ...}.
"""
import csv
import json
import resource
import sys
import time


def main() -> None:
    start = time.perf_counter()
    cpu = time.process_time()
    with open(sys.argv[1], encoding="utf-8", newline="") as handle:
        rows = list(csv.reader(handle))
    seconds = time.perf_counter() - start
    cpu_seconds = time.process_time() - cpu
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "cpu_seconds": cpu_seconds, "rows": len(rows) - 1, "peak_bytes": peak}))


if __name__ == "__main__":
    main()
