#!/usr/bin/env bash
# Has clang parse and check every source file that the given GCC build
# folders compile (their compile_commands.json), with the folders' own
# flags, without generating code (-fsyntax-only): a line that only clang
# rejects fails here, although CI's builds use GCC (clang lacks the
# engine's execution character set, -fexec-charset=CP932, which is left
# out here as in the fuzz build). A file named by several folders is
# checked once, with the first folder's flags. Warnings are clang's own
# and do not fail. Only what clang itself builds (the libraries, tools and
# fuzz targets of scripts/fuzz.sh) is checked: the tests and benchmarks,
# which only GCC builds, are left out unless QUILLON_CLANG_CHECK_ALL=1
# (they cost as much again).
#   scripts/clang_check.sh BUILD-DIR...
# QUILLON_JOBS=N runs N clang processes at once (default: every core).
# Ends with "clang check: N files, M rejected" and fails when M > 0,
# printing each rejected file's first errors.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
if [ $# -eq 0 ]; then
  echo "usage: scripts/clang_check.sh BUILD-DIR..." >&2
  exit 64
fi
scripts/setup.sh || exit 1
for dir in "$@"; do
  if [ ! -f "$dir/compile_commands.json" ]; then
    echo "clang check: $dir/compile_commands.json is missing (scripts/build.sh writes it)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "${QUILLON_JOBS:-$(nproc)}" "$@" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys

work, jobs, dirs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
# Options of GCC's command lines that clang does not take or that do not
# apply to a check without output: with their argument (True) or alone.
drop = {'-o': True, '-MT': True, '-MF': True, '-MQ': True, '-c': False, '-MD': False,
        '-MMD': False, '-Winvalid-pch': False, '-Werror': False}
drop_prefixes = ('-fexec-charset=', '-fno-gcse', '-fno-crossjumping')


def clang_command(entry):
    """The entry's compile line for clang, without its source file, and the
    precompiled header's source it includes (None without one)."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    source = os.path.normpath(os.path.join(entry['directory'], entry['file']))
    out = ['clang' if entry['file'].endswith('.c') else 'clang++', '-Wno-unknown-warning-option']
    header = None
    i = 1
    while i < len(args):
        a = args[i]
        if a in drop:
            i += 2 if drop[a] else 1
            continue
        if a.startswith(drop_prefixes) or os.path.normpath(os.path.join(entry['directory'], a)) == source:
            i += 1
            continue
        if a == '-include' and i + 1 < len(args) and 'cmake_pch' in args[i + 1]:
            header = args[i + 1]
            i += 2
            continue
        out.append(a)
        i += 1
    return out, header


check_all = os.environ.get('QUILLON_CLANG_CHECK_ALL') == '1'
root_dir = os.getcwd() + os.sep
entries = {}
for d in dirs:
    with open(os.path.join(d, 'compile_commands.json')) as f:
        for e in json.load(f):
            path = os.path.normpath(os.path.join(e['directory'], e['file']))
            # The precompiled headers' own compiles check nothing of ours.
            own = path[len(root_dir):] if path.startswith(root_dir) else path
            if not check_all and own.startswith(('tests/', 'bench/')):
                continue
            if path.endswith(('.cpp', '.cc', '.c')) and path not in entries:
                entries[path] = e

# The test files include the same precompiled header (GoogleTest and the
# common standard headers), which costs clang about half of each file:
# clang precompiles it once for each set of flags that includes it
# (through a file of its own, since it would take GCC's .gch beside it
# for its own). A header that does not precompile is included as text.
groups = {}
for path, e in entries.items():
    args, header = clang_command(e)
    if header:
        groups.setdefault((tuple(args), header), e['directory'])


def precompile(item):
    n, ((args, header), directory) = item
    source = os.path.join(work, 'pch%d.h' % n)
    with open(source, 'w') as out:
        out.write('#include "%s"\n' % header)
    r = subprocess.run(list(args) + ['-x', 'c++-header', source, '-o', source + '.pch'], cwd=directory,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (args, header), (['-include-pch', source + '.pch'] if r.returncode == 0 else ['-include', source])


with concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
    pch = dict(pool.map(precompile, enumerate(groups.items())))


def check(item):
    path, e = item
    args, header = clang_command(e)
    if header:
        args = args + pch[(tuple(args), header)]
    r = subprocess.run(args + ['-fsyntax-only', path], cwd=e['directory'],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace')
    return path, r.returncode, r.stdout


rejected = 0
root = os.getcwd() + os.sep
with concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
    for path, code, text in pool.map(check, sorted(entries.items(), key=lambda i: ('/tests/' in i[0], i[0]))):
        if code != 0:
            rejected += 1
            errors = [l for l in text.splitlines() if ' error: ' in l or l.startswith('error: ')]
            print('== clang rejects %s:' % path.replace(root, '', 1))
            print('\n'.join(errors[:10] or text.splitlines()[-10:]), flush=True)
print('clang check: %d files, %d rejected' % (len(entries), rejected))
sys.exit(1 if rejected else 0)
PY
