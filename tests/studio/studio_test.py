#!/usr/bin/env python3
"""vistrelle studio as a server and as a page in headless Chromium.

  studio_test.py <vistrelle> <artefact folder> <clip folder> <ase_fixtures>

The server cases speak plain HTTP; the page cases drive Debian's chromium
through chromium-driver (selenium). The main view's screenshot is left in the
artefact folder."""
import base64
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image
from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

TOOL = os.path.abspath(sys.argv[1])
ARTEFACTS = os.path.abspath(sys.argv[2])
CLIP = os.path.abspath(sys.argv[3])  # the default clip's frames/ and clip.json
ASE_FIXTURES = os.path.abspath(sys.argv[4])  # the test writer of Aseprite files
failures = []
# Bounds far above a loaded machine's (CI runs the suite in parallel on two
# cores, under sanitizers too): only a fault reaches them.
BOUND = 120


def check(case, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + case + ("" if ok else ": " + str(detail)))
    if not ok:
        failures.append(case)


def run(*args, cwd=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=cwd)


def start_studio(work, *extra):
    proc = subprocess.Popen([TOOL, "studio", "--no-open", *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, cwd=work)
    line = proc.stdout.readline()
    m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
    if not m:
        proc.kill()
        raise SystemExit("studio printed no address: " + line + proc.stderr.read())
    return proc, int(m.group(1)), m.group(2)


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=BOUND)
    conn.request(method, path, body=body, headers=headers or {})
    res = conn.getresponse()
    data = res.read()
    conn.close()
    return res.status, data, res


def multipart(files):
    boundary = "studio-test-boundary"
    parts = []
    for name, data in files:
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name)).encode() + data + b"\r\n")
    return b"".join(parts) + ("--%s--\r\n" % boundary).encode(), "multipart/form-data; boundary=" + boundary


def make_fixtures(work):
    colours = [(220, 40, 40, 255), (40, 170, 60, 255), (40, 80, 220, 255)]
    frames = []
    for i, c in enumerate(colours):
        im = Image.new("RGBA", (16, 12), (0, 0, 0, 0))
        for x in range(2 + i, 12 + i):
            for y in range(2, 10):
                im.putpixel((x, y), c)
        frames.append(im)
    gif = os.path.join(work, "walk.gif")
    frames[0].save(gif, save_all=True, append_images=frames[1:], duration=[50, 100, 200], loop=0, disposal=2)
    data = open(gif, "rb").read()
    open(os.path.join(work, "cut.gif"), "wb").write(data[: len(data) * 2 // 3])
    return gif, colours


def server_cases(work, gif):
    proc, port, token = start_studio(work, "--max-bytes", "4k")
    try:
        host = {"Host": "127.0.0.1:%d" % port}
        cookie = {"Cookie": "vistrelle_studio_%d=%s" % (port, token)}
        status, _, _ = request(port, "GET", "/", headers=host)
        check("no token: 403", status == 403, status)
        status, _, _ = request(port, "GET", "/?token=" + "0" * len(token), headers=host)
        check("a wrong token: 403", status == 403, status)
        status, _, res = request(port, "GET", "/?token=" + token, headers=host)
        cookie_set = res.getheader("Set-Cookie") or ""
        check("the token becomes an HttpOnly SameSite=Strict cookie",
              status == 303 and "HttpOnly" in cookie_set and "SameSite=Strict" in cookie_set, cookie_set)
        status, page, res = request(port, "GET", "/", headers={**host, **cookie})
        csp = res.getheader("Content-Security-Policy") or ""
        check("with the cookie: the page, with a CSP of its own scripts only",
              status == 200 and b"studio.js" in page and "script-src 'self'" in csp and "unsafe" not in csp, csp)
        for name, headers in [("a wrong Host", {"Host": "rebind.example:%d" % port}),
                              ("another port in Host", {"Host": "127.0.0.1:%d" % (port + 1)})]:
            status, _, _ = request(port, "GET", "/", headers={**headers, **cookie})
            check(name + ": 403", status == 403, status)
        body, ctype = multipart([("walk.gif", open(gif, "rb").read())])
        for origin in ["http://evil.example", "http://localhost.evil.example:%d" % port, "null"]:
            status, _, _ = request(port, "POST", "/api/open", body,
                                   {**host, **cookie, "Content-Type": ctype, "Origin": origin})
            check("foreign Origin %s: 403" % origin, status == 403, status)
        status, _, _ = request(port, "POST", "/api/quit", b"", {**host, **cookie, "Sec-Fetch-Site": "cross-site"})
        check("a cross-site request cannot stop the server: 403", status == 403, status)
        big, ctype = multipart([("big.png", b"\x89PNG" + b"\0" * 8000)])
        status, data, _ = request(port, "POST", "/api/open", big, {**host, **cookie, "Content-Type": ctype})
        check("an upload over --max-bytes: 413 with a message", status == 413 and b"--max-bytes" in data, (status, data))
        status, data, _ = request(port, "POST", "/api/open", body,
                                  {**host, **cookie, "Content-Type": ctype, "Origin": "http://127.0.0.1:%d" % port})
        check("an upload within the limit opens", status == 200 and json.loads(data)["frames"], (status, data[:300]))
        # A browser that leaves in mid-upload: the server goes on answering.
        import socket
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(("POST /api/open HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: vistrelle_studio_%d=%s\r\n"
                      "Content-Type: %s\r\nContent-Length: %d\r\n\r\n" % (port, port, token, ctype, len(body))).encode()
                     + body[: len(body) // 2])
        sock.close()
        status, _, _ = request(port, "GET", "/", headers={**host, **cookie})
        check("a closed upload leaves the server serving", status == 200, status)
        # A second studio: its own token, and the first one's cookie does not open it.
        other, other_port, other_token = start_studio(work)
        try:
            status, _, _ = request(other_port, "GET", "/", headers={"Host": "127.0.0.1:%d" % other_port,
                                                                    "Cookie": "vistrelle_studio_%d=%s" % (other_port, token)})
            check("a second studio refuses the first one's token", status == 403 and other_token != token, status)
            # A settings file nested far past the depth rule, given to an open clip: refused, server alive.
            other_host = {"Host": "127.0.0.1:%d" % other_port,
                          "Cookie": "vistrelle_studio_%d=%s" % (other_port, other_token)}
            status, data, _ = request(other_port, "POST", "/api/open", body, {**other_host, "Content-Type": ctype})
            session = json.loads(data)["session"] if status == 200 else ""
            deep, deep_type = multipart([("deep.json", b"[" * 300000 + b"]" * 300000)])
            status, data, _ = request(other_port, "POST", "/api/s/%s/apply-settings" % session, deep,
                                      {**other_host, "Content-Type": deep_type})
            check("a settings file nested 300,000 deep: 400 naming the depth", status == 400 and b"nest deeper" in data,
                  (status, data[:300]))
            status, _, _ = request(other_port, "GET", "/", headers=other_host)
            check("the server still serves after the deep settings file", status == 200, status)
        finally:
            other.terminate()
            other.wait(timeout=BOUND)
        status, _, _ = request(port, "POST", "/api/quit", b"", {**host, **cookie})
        check("quit from the page", status == 200)
        proc.wait(timeout=BOUND)
        check("the server stops after quit, status 0", proc.returncode == 0, proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()


def browser(download_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="studio-chromium-")]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return driver


def wait_for(driver, script, timeout=BOUND):
    return WebDriverWait(driver, timeout).until(lambda d: d.execute_script(script))


def give_file(driver, paths):
    """The files as the picker hands them to the page, whatever is open."""
    picker = driver.find_element(By.ID, "pick-files")
    driver.execute_script("arguments[0].hidden = false;", picker)
    picker.send_keys("\n".join(paths))
    driver.execute_script("arguments[0].hidden = true;", picker)


def open_in_page(driver, paths):
    driver.execute_script("window.studio.session = null; window.studio.firstFrameAt = undefined;"
                          "document.getElementById('message').hidden = true;")
    picker = driver.find_element(By.ID, "pick-files")
    driver.execute_script("arguments[0].hidden = false;", picker)
    picker.send_keys("\n".join(paths))
    driver.execute_script("arguments[0].hidden = true;", picker)


def downloaded(folder, name, timeout=BOUND):
    """The file once Chromium has finished it: no partial download left in
    the folder, and the same size on two looks in a row."""
    path = os.path.join(folder, name)
    end = time.time() + timeout
    last = None
    while time.time() < end:
        busy = any(f.endswith(".crdownload") for f in os.listdir(folder))
        size = os.path.getsize(path) if os.path.exists(path) else None
        if not busy and size and size == last:
            return open(path, "rb").read()
        last = None if busy else size
        time.sleep(0.1)
    raise AssertionError("no download " + name + " in " + str(os.listdir(folder)))


def gif_package(work, gif):
    package = os.path.join(work, "walk.lzma")
    if not os.path.exists(package):
        run("pack", gif, "-o", package)
    return package


def rgb_near(a, b, slack=2):
    return all(abs(p - q) <= slack for p, q in zip(a[:3], b[:3]))


def make_piskel(path):
    """Two layers of 4 x 3, two frames at 5 frames a second."""
    def data_url(im):
        import io
        out = io.BytesIO()
        im.save(out, "PNG")
        return "data:image/png;base64," + base64.b64encode(out.getvalue()).decode()
    layers = []
    for name, opacity, colour in [("ground", 1, (200, 30, 30, 255)), ("top", 0.5, (30, 30, 200, 255))]:
        strip = Image.new("RGBA", (8, 3), (0, 0, 0, 0))
        for f in range(2):
            strip.putpixel((f * 4 + f + (1 if name == "top" else 0), 1), colour)
        layers.append(json.dumps({"name": name, "opacity": opacity, "frameCount": 2, "base64PNG": data_url(strip)}))
    doc = {"modelVersion": 2, "piskel": {"name": "blink", "description": "", "fps": 5, "height": 3, "width": 4,
                                         "layers": layers}}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)


def pixel(driver, x, y):
    return driver.execute_script(
        "const c = document.getElementById('stage'); const z = c.width / window.studio.state.settings.Canvas[0];"
        "return [window.studio.current, Array.from(c.getContext('2d').getImageData("
        "arguments[0] * z + 1, arguments[1] * z + 1, 1, 1).data)];", x, y)


def page_cases(work, gif, colours):
    downloads = os.path.join(work, "downloads")
    saved = os.path.join(work, "saved")
    os.makedirs(downloads)
    os.makedirs(saved)
    proc, port, token = start_studio(work, "--save-to", saved)
    driver = browser(downloads)
    try:
        driver.get("http://127.0.0.1:%d/?token=%s" % (port, token))
        check("the page loads through the token", driver.current_url.endswith(":%d/" % port), driver.current_url)
        open_in_page(driver, [gif])
        wait_for(driver, "return window.studio.session && document.querySelectorAll('.thumb').length")
        delays, labels = driver.execute_script(
            "const t = [...document.querySelectorAll('.thumb')];"
            "return [t.map((e) => Number(e.dataset.delay)), t.map((e) => e.textContent)];")
        check("a GIF with three delays: three frames in order with their delays",
              delays == [50, 100, 200] and labels[0].startswith("1") and "200 ms" in labels[2], (delays, labels))

        # Playing: at two moments the canvas shows the frame due then, at its place.
        wait_for(driver, "return window.studio.images.every((i) => i.complete && i.naturalWidth)")
        samples = []
        for _ in range(2):
            time.sleep(0.13)
            samples.append(pixel(driver, 6, 5))
        ok = all(tuple(p[:3]) == colours[f][:3] for f, p in samples)
        check("the canvas shows the current frame's pixels while playing", ok, samples)

        # Editing: frame 2's delay and position; the canvas follows.
        driver.find_element(By.ID, "play").click()
        driver.execute_script("window.studio.current = 1; window.studio.due = 0;")
        driver.find_element(By.ID, "step-next").click()
        driver.find_element(By.ID, "step-back").click()
        for field, value in [("canvas-w", "20"), ("canvas-h", "14"), ("sel-delay", "75"), ("pos-x", "3"),
                             ("pos-y", "1")]:
            el = driver.find_element(By.ID, field)
            el.clear()
            el.send_keys(value)
        wait_for(driver, "return window.studio.state.settings.Positions[1][0] === 3 && "
                         "window.studio.state.settings.Positions[1][1] === 1")
        driver.find_element(By.ID, "name").click()
        # Frame 2 paints x 3..12 at its own position 3..13 (+3): its colour at x 14, not at x 4.
        frame, px = pixel(driver, 14, 5)
        check("the edited position moves the frame on the canvas", frame == 1 and tuple(px[:3]) == colours[1][:3],
              (frame, px))
        name = driver.find_element(By.ID, "name")
        name.clear()
        name.send_keys("Walk/1")
        wait_for(driver, "const p = document.getElementById('problem-name');"
                         "return p.textContent.length > 0 && !p.classList.contains('stale')")
        problem = driver.find_element(By.ID, "problem-name").text
        expected = run("build", gif, "--name", "Walk/1", "-o", os.path.join(work, "x.so")).stderr.strip()
        check("a bad name shows build's own words, live", problem and problem in expected, (problem, expected))
        check("a bad name blocks the module downloads",
              not driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").is_enabled())
        name.clear()
        name.send_keys("Walk")
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('hold')")

        for what, file in [("build/linux", "Walk.so"), ("build/windows", "Walk.dll"), ("settings/json", "Walk.json")]:
            driver.find_element(By.CSS_SELECTOR, "[data-get='%s']" % what).click()
            downloaded(downloads, file)
        settings = os.path.join(downloads, "Walk.json")
        for target, file in [("linux", "Walk.so"), ("windows", "Walk.dll")]:
            out = os.path.join(work, "cli-" + target)
            r = run("build", gif, "--settings", settings, "--target", target, "-o", out + "/")
            same = r.returncode == 0 and open(os.path.join(out, file), "rb").read() == downloaded(downloads, file)
            check("the downloaded %s is byte for byte `build` with the saved settings" % file, same, r.stderr)
            r = run("inspect", os.path.join(downloads, file), "--json")
            report = json.loads(r.stdout) if r.stdout else {}
            frames = report.get("frames", [])
            check("inspect finds the edits in the downloaded " + file,
                  r.returncode == 0 and [f["delay"] for f in frames] == [50, 75, 200] and frames[1]["x"] == 3,
                  r.stdout[:400] + r.stderr)

        # The animated WebP and the contact sheet: preview's own files of this clip.
        for what, file, fmt in [("preview/webp", "Walk.webp", "webp"), ("preview/png", "Walk.png", "png")]:
            driver.find_element(By.CSS_SELECTOR, "[data-get='%s']" % what).click()
            got = downloaded(downloads, file)
            out = os.path.join(work, "cli-preview-" + fmt)
            r = run("preview", os.path.join(downloads, "Walk.so"), "-o", out, "--format", fmt)
            check("the %s download is preview's of the clip" % fmt,
                  r.returncode == 0 and open(out + "." + fmt, "rb").read() == got, r.stderr)
        webp = Image.open(os.path.join(downloads, "Walk.webp"))
        shown = []
        for i in range(getattr(webp, "n_frames", 1)):
            webp.seek(i)
            webp.load()  # the frame's own duration is read with its data
            shown.append((webp.info.get("duration"), webp.convert("RGBA").getpixel((14, 5))))
        check("the WebP plays the edited clip: three frames, their delays, frame 2 moved",
              webp.format == "WEBP" and [d for d, _ in shown] == [50, 75, 200] and
              rgb_near(shown[1][1], colours[1], 0), shown)
        sheet = Image.open(os.path.join(downloads, "Walk.png"))
        check("the contact sheet is a PNG holding every frame", sheet.format == "PNG" and
              sheet.width * sheet.height >= 3 * 20 * 14, sheet.size)

        # Background and onion skin, paused on frame 2 (at 3,1 it leaves x 2 to frame 1's red).
        driver.find_elements(By.CSS_SELECTOR, ".thumb")[1].click()
        background = driver.find_element(By.ID, "background")
        seen = {}
        for value, colour in [("#ffffff", (255, 255, 255)), ("#000000", (0, 0, 0)), ("custom", (0x3a, 0x7f, 0x5c))]:
            driver.execute_script("arguments[0].value = arguments[1];"
                                  "arguments[0].dispatchEvent(new Event('change'));", background, value)
            seen[value] = pixel(driver, 0, 0)[1]
            check("the %s background fills the empty canvas" % value, rgb_near(seen[value], colour, 0), seen[value])
        driver.execute_script("arguments[0].value = '#ffffff'; arguments[0].dispatchEvent(new Event('change'));",
                              background)
        plain = pixel(driver, 2, 5)
        driver.find_element(By.ID, "onion").click()
        onion = pixel(driver, 2, 5)
        ghost = tuple(round(255 * 0.7 + c * 0.3) for c in colours[0][:3])
        here = pixel(driver, 8, 5)
        check("onion skin shows the previous frame faintly, the current one as it is",
              onion[0] == 1 and rgb_near(plain[1], (255, 255, 255), 0) and rgb_near(onion[1], ghost) and
              rgb_near(here[1], colours[1]), (plain, onion, ghost, here))
        driver.find_element(By.ID, "onion").click()
        driver.execute_script("arguments[0].value = 'checker'; arguments[0].dispatchEvent(new Event('change'));",
                              background)

        # The checks answer late on a loaded machine. Their answer moves no button (a click aimed before it
        # lands where it was aimed), and an answer about a state since changed blocks nothing: two
        # downloads asked for at once, while the check of the clip as it is now is still on its way,
        # both come. The page's check requests are held back here to give that order every time.
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('hold')")
        places = ("return ['#left', '#dup', \"[data-get='build/linux']\", \"[data-get='settings/json']\"]"
                  ".map((q) => document.querySelector(q).getBoundingClientRect().y + window.scrollY)")
        before = driver.execute_script(places)
        field = driver.find_element(By.ID, "pos-x")
        field.clear()
        field.send_keys("9")  # frame 2 (16 x 12) leaves the 20 x 14 canvas
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('cannot be built')")
        check("a check's answer moves no button, and a clip that cannot be built blocks the module",
              driver.execute_script(places) == before and
              not driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").is_enabled() and
              "leaves the canvas" in driver.find_element(By.ID, "problem-position").get_attribute("title"),
              (before, driver.execute_script(places)))
        driver.find_element(By.ID, "undo").click()
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('hold')")
        # A check's answer, read in full, waits in heldChecks until released.
        driver.execute_script("""
            const held = window.heldChecks = [];
            const pageFetch = window.fetch;
            let free = false;
            window.freeChecks = () => {
              window.fetch = pageFetch;
              free = true;
              for (const release of held.splice(0)) release();
            };
            window.fetch = async (url, options) => {
              const answer = await pageFetch(url, options);
              if (!url.endsWith('/check')) return answer;
              const copy = new Response(await answer.text(), { status: answer.status, headers: answer.headers });
              if (free) return copy;
              return new Promise((ok) => held.push(() => ok(copy)));
            };""")
        driver.find_element(By.ID, "redo").click()  # off the canvas again: its check is held
        wait_for(driver, "return window.heldChecks.length === 1")
        # Back on the canvas, and the held answer let go in the same breath (before the next check starts).
        driver.execute_async_script("const done = arguments[0]; document.getElementById('undo').click();"
                                    "window.heldChecks.shift()(); setTimeout(done, 300);")
        shown = driver.execute_script("return document.getElementById('check-state').textContent")
        check("the late answer about the clip as it was blocks nothing",
              shown == "checking…" and driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").is_enabled(),
              shown)
        module = downloaded(downloads, "Walk.so")
        for f in ["Walk.so", "Walk.json"]:
            os.remove(os.path.join(downloads, f))
        driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").click()
        driver.find_element(By.CSS_SELECTOR, "[data-get='settings/json']").click()
        got = [downloaded(downloads, f) for f in ["Walk.so", "Walk.json"]]
        check("two downloads asked for at once, while the check is on its way: both come, of the clip as it is",
              got[0] == module and json.loads(got[1])["Positions"][1] == [3, 1])
        driver.execute_script("window.freeChecks();")
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('hold')")

        # Dragging the frame on the canvas with the pointer: whole canvas pixels, one undo step.
        stage = driver.find_element(By.ID, "stage")
        scale = driver.execute_script("return arguments[0].getBoundingClientRect().width / "
                                      "window.studio.state.settings.Canvas[0]", stage)
        steps = driver.execute_script("return window.studio.undo.length")
        ActionChains(driver).move_to_element(stage).click_and_hold().move_by_offset(round(2 * scale), 0) \
            .move_by_offset(0, round(3 * scale)).release().perform()
        moved = driver.execute_script("return window.studio.state.settings.Positions[1]")
        check("dragging frame 2 on the canvas moves it by the pixels dragged, as one undo step",
              moved == [5, 4] and driver.execute_script("return window.studio.undo.length") == steps + 1,
              (moved, scale))
        frame, px = pixel(driver, 16, 7)
        check("the dragged frame is drawn at its new place", frame == 1 and rgb_near(px, colours[1], 0), (frame, px))
        driver.find_element(By.ID, "undo").click()
        check("undo puts the dragged frame back",
              driver.execute_script("return window.studio.state.settings.Positions[1]") == [3, 1])

        # Reordered and with a frame removed, the module is build's of the frames in that order.
        driver.execute_script("window.studio.current = 2;")
        driver.find_element(By.ID, "left").click()  # frames 1, 3, 2
        driver.execute_script("window.studio.current = 0;")
        driver.find_element(By.ID, "dup").click()  # 1, 1, 3, 2
        order = driver.execute_script("return window.studio.state.order")
        delays = driver.execute_script("return window.studio.state.settings.Delay")
        check("moving and duplicating frames carries their delays", order == [0, 0, 2, 1] and
              delays == [50, 50, 200, 75], (order, delays))
        for f in ["Walk.so", "Walk.json"]:
            os.remove(os.path.join(downloads, f))
        driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").click()
        driver.find_element(By.CSS_SELECTOR, "[data-get='settings/json']").click()
        reordered = downloaded(downloads, "Walk.so")
        downloaded(downloads, "Walk.json")  # the two downloads may finish in either order
        extracted = os.path.join(work, "extracted")
        run("extract", gif_package(work, gif), "-o", extracted)
        out = os.path.join(work, "cli-reordered")
        r = run("build", *[os.path.join(extracted, "%d.png" % (i + 1)) for i in order], "--settings",
                os.path.join(downloads, "Walk.json"), "--target", "linux", "-o", out + "/")
        check("a reordered clip is build's of its frames in that order",
              r.returncode == 0 and open(os.path.join(out, "Walk.so"), "rb").read() == reordered, r.stderr)
        for _ in range(2):
            driver.find_element(By.ID, "undo").click()
        check("undo takes back the reorder", driver.execute_script("return window.studio.state.order") == [0, 1, 2])

        # Save into --save-to: a second save asks before replacing.
        driver.find_element(By.ID, "save-mode").click()
        driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").click()
        wait_for(driver, "return document.getElementById('result').textContent.startsWith('saved')")
        check("Save writes into the --save-to folder", os.listdir(saved) == ["Walk.so"], os.listdir(saved))
        driver.execute_script("window.confirm = () => false;")
        driver.find_element(By.CSS_SELECTOR, "[data-get='build/linux']").click()
        wait_for(driver, "return document.getElementById('result').textContent.includes('there already')")
        check("a second Save does not replace the file unasked", os.listdir(saved) == ["Walk.so"])
        driver.find_element(By.ID, "save-mode").click()

        # Undo takes back the last edit.
        driver.find_element(By.ID, "undo").click()
        check("undo takes back the name", driver.execute_script("return window.studio.state.settings.Name") == "walk",
              driver.execute_script("return window.studio.state.settings.Name"))
        driver.find_element(By.ID, "redo").click()


        # A settings file given to the open clip applies to it: the keys it has, as build reads them.
        session = driver.execute_script("return window.studio.session.session")
        trot = os.path.join(work, "trot.json")
        json.dump({"Name": "Trot", "Delay": [30, 40, 60]}, open(trot, "w"))
        give_file(driver, [trot])
        wait_for(driver, "return window.studio.state.settings.Name === 'Trot'")
        state = driver.execute_script("return window.studio.state")
        check("a settings file on the open clip sets its name and delays, keeps the rest",
              state["settings"]["Delay"] == [30, 40, 60] and state["settings"]["Positions"][1] == [3, 1] and
              driver.execute_script("return window.studio.session.session") == session, state)
        bad = os.path.join(work, "two.json")
        json.dump({"Delay": [100, 200]}, open(bad, "w"))
        give_file(driver, [bad])
        wait_for(driver, "const m = document.getElementById('message'); return !m.hidden && m.className === 'error'")
        shown = driver.find_element(By.ID, "message").text
        check("a settings file that does not fit the clip shows build's refusal and changes nothing",
              "2 delays for 3 frames" in shown and
              driver.execute_script("return window.studio.state.settings.Delay") == [30, 40, 60], shown)
        driver.find_element(By.ID, "undo").click()
        check("undo takes the settings file back as one step",
              driver.execute_script("return window.studio.state.settings") ["Delay"] == [50, 75, 200])

        # A module: its identity checks and frame table.
        module = os.path.join(downloads, "Walk.so")
        open_in_page(driver, [module])
        wait_for(driver, "return window.studio.session && window.studio.session.module && "
                         "document.querySelector('#checks li[data-check=\"file-name\"]')")
        report = json.loads(run("inspect", "--json", module).stdout)
        shown = driver.execute_script("return [...document.querySelectorAll('#checks li')].map((e) => e.textContent)")
        words = [r["title"] for r in report["identity"] + report["relations"]]
        check("an opened module shows inspect's checks in inspect's words",
              len(shown) == len(words) and all(w in s for w, s in zip(words, shown)), (shown[:3], words[:3]))
        check("an opened module plays its frames",
              len(driver.find_elements(By.CSS_SELECTOR, ".thumb")) == len(report["frames"]) == 4)
        # A Windows module: its version block as inspect reads it.
        open_in_page(driver, [os.path.join(downloads, "Walk.dll")])
        wait_for(driver, "return window.studio.session && window.studio.session.module && "
                         "document.querySelectorAll('#version-facts tr').length > 1")
        facts = driver.execute_script("return document.getElementById('version-facts').textContent")
        check("an opened .dll shows its version block", "CompanyName" in facts and "OriginalFilename" in facts and
              "Walk.dll" in facts, facts[:300])

        # The original assembly form: "make a native module" is build --from.
        mcs = shutil.which("mcs")
        if mcs:
            asm = os.path.join(work, "asm")
            os.makedirs(asm)
            run("pack", gif, "-o", os.path.join(asm, "walk.lzma"))
            open(os.path.join(asm, "name.bin"), "w").write("Fox")
            open(os.path.join(asm, "module.cs"), "w").write("public class Clip {}\n")
            subprocess.run([mcs, "-nologo", "-target:library", "-out:" + os.path.join(asm, "Fox.dll"),
                            "-resource:%s,DllTemplate.Images.lzma" % os.path.join(asm, "walk.lzma"),
                            "-resource:%s,DllTemplate.Images.name" % os.path.join(asm, "name.bin"),
                            os.path.join(asm, "module.cs")], check=True)
            open_in_page(driver, [os.path.join(asm, "Fox.dll")])
            wait_for(driver, "return window.studio.session && window.studio.session.assembly")
            driver.find_element(By.CSS_SELECTOR, "[data-get='native/linux']").click()
            made = downloaded(downloads, "Fox.so")
            r = run("build", "--from", os.path.join(asm, "Fox.dll"), "--target", "linux", "-o", asm + "/")
            check("make a native module: build --from's bytes",
                  r.returncode == 0 and made == open(os.path.join(asm, "Fox.so"), "rb").read(), r.stderr)
        else:
            print("note: no mcs (mono-mcs), the assembly form case is left out")

        # Damaged input: the command's own refusal.
        open_in_page(driver, [os.path.join(work, "cut.gif")])
        wait_for(driver, "const m = document.getElementById('message'); return !m.hidden && m.className === 'error'")
        shown = driver.find_element(By.ID, "message").text
        expected = run("pack", "cut.gif", "-o", "cut.lzma", cwd=work).stderr.strip()
        check("a damaged GIF shows pack's refusal", shown == expected, (shown, expected))

        # An Aseprite file: its layers and tags shown, a tag and layers chosen, pack given them.
        fixtures = os.path.join(work, "ase")
        subprocess.run([ASE_FIXTURES, fixtures], check=True, capture_output=True)
        ase = os.path.join(fixtures, "layers.aseprite")
        open_in_page(driver, [ase])
        wait_for(driver, "return window.studio.session && window.studio.session.artwork && "
                         "document.querySelectorAll('#artwork-layers li').length")
        layers = driver.execute_script(
            "return [...document.querySelectorAll('#artwork-layers li')].map((li) => {"
            "const b = li.querySelector('input'); return [li.textContent, b ? b.checked : null]; })")
        tags = driver.execute_script("return [...document.getElementById('artwork-tag').options].map((o) => o.value)")
        check("an Aseprite file shows its layers (visible ones chosen) and tags",
              [l[0].split()[0] for l in layers] == ["Background", "Body", "Hat", "Hidden", "Ref"] and
              [l[1] for l in layers] == [True, True, True, False, None] and tags[:3] == ["", "run", "back"],
              (layers, tags))
        check("an Aseprite file plays with its own durations",
              driver.execute_script("return window.studio.state.settings.Delay") == [100, 150, 80, 120])
        driver.execute_script("const t = document.getElementById('artwork-tag'); t.value = 'run';")
        for name in ["Background", "Hat"]:
            driver.find_element(By.CSS_SELECTOR, "#artwork-layers input[data-layer='%s']" % name).click()
        driver.find_element(By.ID, "artwork-apply").click()
        wait_for(driver, "return window.studio.session && window.studio.session.artwork && "
                         "window.studio.session.artwork.tag === 'run'")
        chosen = driver.execute_script("return [...document.querySelectorAll('#artwork-layers input')]"
                                       ".filter((b) => b.checked).map((b) => b.dataset.layer)")
        check("the tag and layers chosen: the tag's frames, the choice kept",
              driver.execute_script("return window.studio.state.settings.Delay") == [150, 80] and chosen == ["Body"],
              chosen)
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('hold')")
        for what, file in [("build/linux", "layers.so"), ("settings/json", "layers.json")]:
            driver.find_element(By.CSS_SELECTOR, "[data-get='%s']" % what).click()
            downloaded(downloads, file)
        out = os.path.join(work, "cli-ase")
        r = run("build", ase, "--tag", "run", "--only-layer", "Body", "--settings", os.path.join(downloads, "layers.json"),
                "--target", "linux", "-o", out + "/")
        check("the Aseprite clip's module is build's with --tag and --only-layer",
              r.returncode == 0 and open(os.path.join(out, "layers.so"), "rb").read() ==
              downloaded(downloads, "layers.so"), r.stderr)
        # A Piskel file is JSON too: opened as a drawing, not taken for a settings file.
        piskel = os.path.join(work, "blink.piskel")
        make_piskel(piskel)
        open_in_page(driver, [piskel])
        wait_for(driver, "return window.studio.session && window.studio.session.artwork")
        got = driver.execute_script(
            "return [window.studio.state.settings.Delay, document.getElementById('artwork-tag-row').hidden,"
            "[...document.querySelectorAll('#artwork-layers input')].map((b) => b.dataset.layer)]")
        check("a Piskel file opens with its frame rate as delays and its layers, without tags",
              got == [[200, 200], True, ["ground", "top"]], got)

        # Several PNGs at once, given out of order, with a settings file: build's natural order, shown.
        frames = os.path.join(CLIP, "frames")
        names = sorted(os.listdir(frames), reverse=True)
        open_in_page(driver, [os.path.join(frames, n) for n in names] + [os.path.join(CLIP, "clip.json")])
        wait_for(driver, "return window.studio.session && window.studio.session.frames.length === %d" % len(names))
        order = driver.execute_script("return window.studio.session.frames.map((f) => f.file)")
        natural = sorted(names, key=lambda n: int(n.split(".")[0]))
        check("PNGs dropped together play in build's natural order", order == natural, order)
        source = driver.find_element(By.ID, "source").text
        check("the order is shown", ", ".join(natural) in source, source)
        check("the settings file's name is taken",
              driver.execute_script("return window.studio.state.settings.Name") == json.load(
                  open(os.path.join(CLIP, "clip.json"), encoding="utf-8"))["Name"])
        wait_for(driver, "return document.getElementById('check-state').textContent.includes('hold')")
        wait_for(driver, "return window.studio.images.every((i) => i.complete && i.naturalWidth)")
        print("note: %d frames from the upload to the first frame on the canvas: %.0f ms" % (
            len(names), driver.execute_script("return window.studio.firstFrameAt")))

        # A name the export code page cannot carry spoils the .dll only, said by the field.
        charset = driver.find_element(By.ID, "charset")
        charset.send_keys("ASCII")
        wait_for(driver, "const p = document.getElementById('problem-windows');"
                         "return p.textContent.length > 0 && !p.classList.contains('stale')")
        enabled = driver.execute_script(
            "return ['build/linux', 'build/windows', 'settings/json'].map((g) => "
            "!document.querySelector(`[data-get='${g}']`).disabled)")
        problem = driver.find_element(By.ID, "problem-windows").text
        check("a name without the code page's form blocks the .dll alone", enabled == [True, False, True] and
              "has no ASCII form" in problem, (enabled, problem))
        charset.clear()
        driver.execute_script("arguments[0].dispatchEvent(new Event('input'))", charset)
        wait_for(driver, "return !document.querySelector(\"[data-get='build/windows']\").disabled")
        driver.execute_script("document.getElementById('onion').click(); window.studio.current = 3;"
                              "document.getElementById('play').click();")
        os.makedirs(ARTEFACTS, exist_ok=True)
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(ARTEFACTS, "studio-main.png"))
    finally:
        driver.quit()
        proc.terminate()
        proc.wait(timeout=BOUND)
    check("SIGTERM stops the server cleanly", proc.returncode == 0, proc.returncode)


def main():
    with tempfile.TemporaryDirectory(prefix="studio-test-") as work:
        gif, colours = make_fixtures(work)
        server_cases(work, gif)
        page_cases(work, gif, colours)
    if failures:
        print("%d case(s) failed" % len(failures))
        return 1
    print("all studio cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
