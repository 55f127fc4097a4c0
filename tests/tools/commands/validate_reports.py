#!/usr/bin/env python3
"""Every JSON report the tool prints validates against docs/report.schema.json:
inspect on each kind of input (also damaged ones and broken relations), and
load on the module."""
import json
import os
import shutil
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

    # A module in its original form, when the C# compiler is there: the
    # compiler's own version block fails a check, and one resource is linked.
    mcs = shutil.which("mcs")
    if mcs:
        source = os.path.join(tmp, "module.cs")
        with open(source, "w", encoding="utf-8") as f:
            f.write("namespace DllTemplate { public static class DllMain { } }\n")
        name = os.path.join(tmp, "name.txt")
        with open(name, "w", encoding="utf-8") as f:
            f.write("walk")
        assembly = os.path.join(tmp, "walk.dll")
        subprocess.run([mcs, "-nologo", "-target:library", "-out:" + assembly,
                        "-resource:" + package + ",DllTemplate.Images.lzma",
                        "-linkresource:" + name + ",DllTemplate.Images.name", source], check=True)
        check(["inspect", "--json", assembly], "vistrelle-inspect/1", 1)
    else:
        print("note: mcs is not installed; no report on an assembly module")

print(f"{checked} reports checked, {failures} failures")
sys.exit(1 if failures else 0)
