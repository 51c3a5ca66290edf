"""openpyxl doing what the XLSX benchmark measures of our reader and writers.

Usage:
  python3 xlsx_peer.py read FILE                read-only mode, every cell value of every sheet
  python3 xlsx_peer.py write-doc FILE ROWS COLS   write-only mode, a task sheet of ROWS x COLS texts
  python3 xlsx_peer.py write-map FILE RULES       write-only mode, one mapping sheet of RULES rules
Prints one line "RESULT {json}": seconds, cpu_seconds, peak_bytes (whole process) and, for the
writers, write_peak_bytes (the peak while writing above the memory held before it) and file_bytes.
The texts are the ones xlsx_bench.cpp writes. As on our side, a writer's rows are made as lists
before its clock starts and before its memory is taken.
"""
import json
import os
import resource
import sys
import time

import openpyxl


def rss_bytes(field: str) -> int:
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak() -> None:
    with open("/proc/self/clear_refs", "w", encoding="ascii") as refs:
        refs.write("5")


def cell_text(row: int, col: int) -> str:
    if col == 0:
        return "KEY-%07d" % row
    return "V%d-%d" % (col, (row * 7 + col * 13) % 1000)


def timed(work):
    start = time.perf_counter()
    cpu = time.process_time()
    extra = work() or {}
    out = {"seconds": time.perf_counter() - start, "cpu_seconds": time.process_time() - cpu}
    out.update(extra)
    return out


def read(path: str):
    def work():
        book = openpyxl.load_workbook(path, read_only=True)
        cells = 0
        for sheet in book.worksheets:
            for row in sheet.iter_rows(values_only=True):
                cells += sum(1 for value in row if value is not None)
        book.close()
        return {"cells": cells}
    return timed(work)


def write(path: str, rows):
    prepared = list(rows())
    reset_peak()
    before = rss_bytes("VmRSS")

    def work():
        book = openpyxl.Workbook(write_only=True)
        sheet = book.create_sheet("T")
        for row in prepared:
            sheet.append(row)
        book.save(path)
    out = timed(work)
    out["write_peak_bytes"] = rss_bytes("VmHWM") - before
    out["file_bytes"] = os.path.getsize(path)
    return out


def doc_rows(count: int, cols: int):
    yield ["TaskCode", "BENCH_TASK"]
    yield ["TaskName", "Benchmark task"]
    yield ["FuncArea", ""]
    yield ["Replayable", "YES"]
    yield []
    yield ["# BO: BENCH_BO"]
    yield ["H%d" % c for c in range(cols)]
    for r in range(count):
        yield [cell_text(r, c) for c in range(cols)]


def map_rows(count: int):
    yield ["Mapping set: Bench"]
    yield ["Find", "Replace", "Column", "WholeCell", "Enabled", "Description", "Key", "Parent"]
    for r in range(count):
        yield ["find-%d" % r, "replace-%d" % r, "H%d" % (r % 20), "FALSE", "TRUE", "rule %d" % r, "", ""]


def main() -> None:
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "read":
        out = read(path)
    elif mode == "write-doc":
        out = write(path, lambda: doc_rows(int(sys.argv[3]), int(sys.argv[4])))
    else:
        out = write(path, lambda: map_rows(int(sys.argv[3])))
    out["peak_bytes"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print("RESULT " + json.dumps(out))


if __name__ == "__main__":
    main()
