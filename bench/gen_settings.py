#!/usr/bin/python3
"""Writes a large Claude Code settings file for the install benchmark: a
top-level object of about 5 MB with thousands of keys, nested objects and
lists, integers and fractions, escapes and non-ASCII text, and a "hooks"
object holding the user's own hook groups. The output is the same on every
run (fixed seed). With "zeros", writes instead a valid 62 MiB settings file
that is one list of zeros, the file of the most values for its size.

    gen_settings.py [TARGET_BYTES | zeros] > settings.json
"""
import json
import random
import sys

rng = random.Random(20261220)
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa",
         "lambda", "sigma", "omega", "harbor", "bell", "tide", "anchor", "reef"]
TEXTS = ["plain text", "quote \" and backslash \\", "tab\tnewline\n", "a < b && c > d",
         "caf\u00e9 \u2014 na\u00efve", "\u7b49\u5f85\u8f93\u5165", "line\u2028sep",
         "control \u0001 \u001f", "emoji \U0001F514", "path/to/file.txt"]


def scalar():
    kind = rng.randrange(6)
    if kind == 0:
        return rng.randrange(-10**9, 10**9)
    if kind == 1:
        return round(rng.uniform(-1e6, 1e6), rng.randrange(1, 8))
    if kind == 2:
        return rng.choice([True, False, None])
    if kind == 3:
        return rng.choice([1e-7, 2.5e21, 0.1, 1.5, -0.0, 123456789012])
    return rng.choice(TEXTS) + " " + rng.choice(WORDS)


def value(depth):
    roll = rng.random()
    if depth < 4 and roll < 0.25:
        return {key(i): value(depth + 1) for i in range(rng.randrange(1, 8))}
    if depth < 4 and roll < 0.45:
        return [value(depth + 1) for _ in range(rng.randrange(0, 8))]
    return scalar()


def key(i):
    return f"{rng.choice(WORDS)}_{i}_{rng.randrange(10**6)}"


def hooks():
    group = lambda cmd: {"matcher": "*", "hooks": [{"type": "command", "command": cmd}]}
    return {"PreToolUse": [group("echo pre")], "PostToolUse": [group("echo post \"$FILE\"")],
            "SessionStart": [group("date >> ~/.sessions")]}


def zeros():
    count = (62 * 1024 * 1024 - 8) // 2
    sys.stdout.write('{"a":[')
    for _ in range(count // 1_000_000):
        sys.stdout.write("0," * 1_000_000)
    sys.stdout.write("0," * (count % 1_000_000 - 1) + "0]}\n")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "zeros":
        zeros()
        return
    target = int(sys.argv[1]) if len(sys.argv) > 1 else 5 * 1024 * 1024
    doc = {"$schema": "https://json.schemastore.org/claude-code-settings.json",
           "permissions": {"allow": ["Bash(ls:*)", "Read(**)"], "deny": []},
           "hooks": hooks()}
    size, i = 0, 0
    while size < target:
        k, v = key(i), value(0)
        doc[k] = v
        size += len(json.dumps({k: v}, ensure_ascii=False, indent=2).encode())
        i += 1
    sys.stdout.write(json.dumps(doc, ensure_ascii=False, indent=2))
    sys.stdout.write("\n")


main()
