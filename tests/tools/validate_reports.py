#!/usr/bin/env python3
"""Every JSON report the tool prints validates against docs/report.schema.json:
inspect on each kind of input (also damaged ones and broken relations), and
load on the module."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

schema_path, tool, module, package, resources, frame = sys.argv[1:7]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)

failures = 0
checked = 0


def check(args, expected_schema, expected_exit):
    global failures, checked
    checked += 1
    run = subprocess.run([tool] + args, capture_output=True)
    what = " ".join(args)
    if run.returncode != expected_exit:
        print(f"FAIL {what}: exit {run.returncode}, expected {expected_exit}: {run.stderr.decode()}")
        failures += 1
        return
    report = json.loads(run.stdout)
    errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
    if report.get("schema") != expected_schema:
        errors.append(f"schema is {report.get('schema')!r}")
    for e in errors:
        print(f"FAIL {what}: {getattr(e, 'message', e)} at {list(getattr(e, 'path', []))}")
    failures += len(errors)
    if not errors:
        print(f"ok   {what}")


with tempfile.TemporaryDirectory() as tmp:
    with open(package, "rb") as f:
        data = f.read()
    cut = os.path.join(tmp, "cut.lzma")
    with open(cut, "wb") as f:
        f.write(data[: len(data) // 2])
    stream = os.path.join(tmp, "clip.stream")
    subprocess.run([tool, "pack", "-q", "--stream", stream, frame], check=True)
    for path in (module, package, resources, stream):
        check(["inspect", "--json", path], "vistrelle-inspect/1", 0)
    check(["inspect", "--json", cut], "vistrelle-inspect/1", 1)
    check(["load", "--json", module], "vistrelle-load/1", 0)

print(f"{checked} reports checked, {failures} failures")
sys.exit(1 if failures else 0)
