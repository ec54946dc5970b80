#!/usr/bin/env python3
"""One table of the Vantor interpreter programs against every peer.

Reads the Google Benchmark JSON files of bench_vantor_vm_bench (Vantor,
Lua 5.4, CPython) and bench_vantor_luajit_bench (LuaJIT with its compiler
off and on), taking the median of repeated runs where there are several,
and prints one row a program with every peer's time and its ratio
(peer time / Vantor time: above 1 Vantor is faster), then one summary line
with every ratio. --before FILE adds the Vantor times of an earlier build
(a JSON of the same benchmark) and their ratio to today's.
"""
import argparse
import json

PROGRAMS = ["Sum", "Fib", "Field", "NativeCalls", "SyncCalls"]
PEERS = [  # (column, benchmark name pattern)
    ("Lua 5.4", "BM_Lua_{}"),
    ("CPython", "BM_Python_{}"),
    ("LuaJIT -joff", "BM_LuaJit_{}/0"),
    ("LuaJIT", "BM_LuaJit_{}/1"),
]


def times(paths):
    """Benchmark name -> milliseconds (the median when repeated)."""
    plain, medians = {}, {}
    for path in paths:
        with open(path) as f:
            for run in json.load(f)["benchmarks"]:
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run.get("time_unit", "ns")]
                value = run["real_time"] * scale
                if run.get("run_type") == "aggregate":
                    if run.get("aggregate_name") == "median":
                        medians[run["run_name"]] = value
                else:
                    plain.setdefault(run.get("run_name", run["name"]), value)
    plain.update(medians)
    return plain


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json", nargs="+")
    parser.add_argument("--before")
    args = parser.parse_args()
    now = times(args.json)
    before = times([args.before]) if args.before else {}
    header = ["program"] + (["Vantor before", "after/before"] if before else []) + ["Vantor"]
    for column, _ in PEERS:
        header += [column, "ratio"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    summary = []
    for program in PROGRAMS:
        ours = now.get(f"BM_Vantor_{program}")
        if ours is None:
            continue
        row = [program]
        if before:
            old = before.get(f"BM_Vantor_{program}")
            row += [f"{old:.1f}" if old else "-", f"{old / ours:.2f}x" if old else "-"]
        row.append(f"{ours:.1f}")
        for column, pattern in PEERS:
            peer = now.get(pattern.format(program))
            if peer is None:
                row += ["-", "-"]
                continue
            ratio = peer / ours
            row += [f"{peer:.1f}", f"{ratio:.3f}"]
            summary.append(f"{program} {column} {ratio:.3f}")
        print("| " + " | ".join(row) + " |")
    print("vantor_vm ratios (peer/ours, ms medians): " + "; ".join(summary))


if __name__ == "__main__":
    main()
