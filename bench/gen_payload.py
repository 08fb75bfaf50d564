#!/usr/bin/python3
"""Writes a large Claude Code hook payload for the payload benchmark: the
usual members of a Stop payload around a "transcript" member, a list of
message objects (text with escapes and non-ASCII characters, numbers,
booleans, nested lists) that makes up almost all of its TARGET_BYTES
(default 50,000,000). The output is the same on every run.

Given a SHAPE instead, writes a payload of the shapes that once made the
hooks large: message-string (a 200 MB "message" string), message-array
("message" as a list of 30 million numbers), message-keys (3 million
"message" members), workspace-roots (10 million workspace roots),
lone-surrogates (a 198 MB "message" string of lone surrogate escapes,
"\\ud800" after "\\ud800"), lone-surrogate-root (a first workspace root
of the same).

    gen_payload.py [TARGET_BYTES | SHAPE] > payload.json
"""
import json
import sys

SHAPES = {
    "message-string": ('{"message":"', "x" * 1000, 200_000, '","stop_hook_active":false}'),
    "message-array": ('{"message":[', "0," * 1000, 30_000, '0],"stop_hook_active":false}'),
    "message-keys": ("{", '"message":"m",' * 1000, 3_000, '"stop_hook_active":false}'),
    "workspace-roots": ('{"workspace_roots":[', '"/r",' * 1000, 10_000, '"/r"]}'),
    "lone-surrogates": ('{"message":"', "\\ud800" * 1000, 33_000, '","stop_hook_active":false}'),
    "lone-surrogate-root": ('{"workspace_roots":["', "\\ud800" * 1000, 33_000, '"]}'),
}
if len(sys.argv) > 1 and sys.argv[1] in SHAPES:
    head, unit, count, tail = SHAPES[sys.argv[1]]
    sys.stdout.write(head)
    for _ in range(count):
        sys.stdout.write(unit)
    sys.stdout.write(tail)
    sys.exit(0)

target = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000_000
head = ('{"session_id":"7f3c2a10-5b8e-4d61-9a0f-2c4e8b1d6a53",'
        '"transcript_path":"/home/user/.claude/projects/project/7f3c2a10.jsonl",'
        '"cwd":"/home/user/project","hook_event_name":"Stop","transcript":[')
tail = '],"stop_hook_active":false}'
out = sys.stdout
out.write(head)
size = len(head) + len(tail)
i = 0
while True:
    entry = json.dumps({
        "index": i,
        "role": "assistant" if i % 2 else "user",
        "content": f"step {i}: \"quoted\" text, a tab\t, caf\u00e9, \u7b49\u5f85\u8f93\u5165",
        "tokens": [i % 97, (i * 7) % 101, 0.5 + i % 13],
        "done": i % 3 == 0,
        "meta": {"model": "default", "stop": None},
    }, ensure_ascii=False, separators=(",", ":"))
    n = len(entry.encode()) + (1 if i else 0)
    if size + n > target:
        break
    out.write(("," if i else "") + entry)
    size += n
    i += 1
out.write(tail)
