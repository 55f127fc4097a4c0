#!/usr/bin/env python3
"""vistrelle.exe studio under Wine: the page is served and the API round
trip gives the native tool's bytes.

  studio_round_trip.py <wine-exec.sh> <vistrelle.exe> <native vistrelle> <frames folder> <clip.json> <work dir>

The frames and the settings file are uploaded as a browser would send them;
the .dll it builds is compared with the native `vistrelle build` of
the same files."""
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import threading

wine, exe, native, frames, settings, work = sys.argv[1:7]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def fail(why):
    print("FAILED: " + why)
    sys.exit(1)


proc = subprocess.Popen([wine, exe, "studio", "--no-open"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        text=True, cwd=work)
found = {}


def read_address():
    for line in proc.stdout:
        m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
        if m:
            found["port"], found["token"] = int(m.group(1)), m.group(2)
            return


reader = threading.Thread(target=read_address, daemon=True)
reader.start()
reader.join(120)
if "port" not in found:
    proc.kill()
    fail("vistrelle.exe studio printed no address: " + proc.stderr.read()[-2000:])
port, token = found["port"], found["token"]
headers = {"Host": "127.0.0.1:%d" % port, "Cookie": "vistrelle_studio_%d=%s" % (port, token)}


def request(method, path, body=None, extra=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    conn.request(method, path, body=body, headers={**headers, **(extra or {})})
    res = conn.getresponse()
    data = res.read()
    conn.close()
    return res.status, data


try:
    status, _ = request("GET", "/", extra={"Cookie": ""})
    if status != 403:
        fail("a request without the token got %d, not 403" % status)
    status, page = request("GET", "/")
    if status != 200 or b"studio.js" not in page:
        fail("the page is not served (%d)" % status)
    status, script = request("GET", "/studio.js")
    if status != 200 or b"window.studio" not in script:
        fail("the page's script is not served (%d)" % status)
    print("ok: vistrelle.exe studio serves the page, and only with the token")

    boundary = "round-trip-boundary"
    parts = []
    names = sorted(os.listdir(frames)) + ["clip.json"]
    for name in names:
        path = settings if name == "clip.json" else os.path.join(frames, name)
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name)).encode()
                     + open(path, "rb").read() + b"\r\n")
    body = b"".join(parts) + ("--%s--\r\n" % boundary).encode()
    status, data = request("POST", "/api/open", body, {"Content-Type": "multipart/form-data; boundary=" + boundary})
    if status != 200:
        fail("open: %d %s" % (status, data[:500]))
    opened = json.loads(data)
    state = json.dumps({"settings": opened["settings"], "order": list(range(len(opened["frames"])))}).encode()
    # The kit's own template: vistrelle.exe builds Windows modules.
    for target, suffix in [("windows", ".dll")]:
        status, module = request("POST", "/api/s/%s/build/%s" % (opened["session"], target), state,
                                 {"Content-Type": "application/json"})
        if status != 200:
            fail("build %s: %d %s" % (target, status, module[:500]))
        status, saved = request("POST", "/api/s/%s/settings/json" % opened["session"], state,
                                {"Content-Type": "application/json"})
        settings_file = os.path.join(work, "studio-settings.json")
        open(settings_file, "wb").write(saved)
        out = os.path.join(work, "native-" + target)
        subprocess.run([native, "build", frames, "--settings", settings_file, "--target", target, "-o", out + "/",
                        "--quiet"], check=True)
        expected = open(os.path.join(out, opened["settings"]["Name"] + suffix), "rb").read()
        if module != expected:
            fail("the %s module of vistrelle.exe studio differs from the native build" % target)
        print("ok: vistrelle.exe studio builds the native tool's %s bytes (%d)" % (suffix, len(module)))
    status, data = request("POST", "/api/s/%s/check" % opened["session"], state, {"Content-Type": "application/json"})
    report = json.loads(data).get("report") if status == 200 else None
    if not report or not report.get("ok"):
        fail("the page's checks under Wine: %d %s" % (status, data[:500]))
    print("ok: the page's checks run under Wine (inspect of the built module holds)")
    status, _ = request("POST", "/api/quit", b"")
    if status != 200:
        fail("quit: %d" % status)
    proc.wait(timeout=60)
    if proc.returncode != 0:
        fail("vistrelle.exe studio exited with %d after quit" % proc.returncode)
    print("ok: quit from the page stops vistrelle.exe studio")
finally:
    if proc.poll() is None:
        proc.kill()
