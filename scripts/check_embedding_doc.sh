#!/usr/bin/env bash
# Every code block of docs/embedding.md is a file of examples/: a block is
# preceded by a line `<!-- file: examples/<path> -->` and must equal that
# file byte for byte; a block without one, and an indented code block,
# fail. Prints each difference.
#   scripts/check_embedding_doc.sh          checks
#   scripts/check_embedding_doc.sh --write  rewrites the blocks from the files
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import re, sys
doc = "docs/embedding.md"
text = open(doc, encoding="utf-8").read()
pattern = re.compile(r"<!-- file: (\S+) -->\n```(\w*)\n(.*?)```\n", re.S)
bad = []
def mend(m):
    path, lang, body = m.group(1), m.group(2), m.group(3)
    try:
        want = open(path, encoding="utf-8").read()
    except OSError as e:
        bad.append(f"{doc}: {path}: {e.strerror}")
        return m.group(0)
    if body != want:
        bad.append(f"{doc}: the block of {path} differs from the file")
    return f"<!-- file: {path} -->\n```{lang}\n{want}```\n"
new = pattern.sub(mend, text)
blocks = len(re.findall(r"^```\w*$", text, re.M))
if blocks != 2 * len(pattern.findall(text)):
    bad.append(f"{doc}: a code block without a '<!-- file: examples/... -->' line before it")
# Indented code blocks (four spaces after a blank line) outside the fences.
outside = re.sub(r"^```\w*\n.*?^```\n", "", text, flags=re.S | re.M)
if re.search(r"\n\n    \S", outside):
    bad.append(f"{doc}: an indented code block; include a file of examples/ instead")
if "--write" in sys.argv[1:]:
    open(doc, "w", encoding="utf-8").write(new)
    bad = [b for b in bad if "differs" not in b]
for b in bad:
    print(b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
