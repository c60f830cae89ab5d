#!/usr/bin/env python3
"""Opens one HTML page in headless Chromium over the DevTools protocol and
prints what a test needs as JSON: every network request the page made, every
console message and uncaught exception, facts from the DOM (with and without
JavaScript), and whether the screenshot shows anything.

Usage: check_page.py PAGE.html SCREENSHOT.png [ELEMENT_ID]
(with ELEMENT_ID, the screenshot starts at that element)
Exit code 0 when the check ran (the test judges the JSON), 3 when Chromium
could not be started. Standard library only: a minimal WebSocket client.
"""
import base64, http.client, json, os, shutil, socket, struct, subprocess, sys, tempfile, time, zlib

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
DOM_FACTS = """JSON.stringify({
  verdict: (document.getElementById('verdict')||{}).textContent,
  machines: Array.from(document.querySelectorAll('section.machine')).map(s => s.dataset.machine),
  time_charts: document.querySelectorAll('svg.time-chart').length,
  buffer_charts: document.querySelectorAll('svg.buffer-chart').length,
  lines: document.querySelectorAll('svg.chart polyline').length,
  matrix_rows: document.querySelectorAll('#matrix tbody tr').length,
  failure_rows: document.querySelectorAll('#failure-table tbody tr').length,
  failure_text: (document.getElementById('failure-table')||{}).textContent,
  diff_maps: Array.from(document.querySelectorAll('#failure-table .diffmap')).map(m => ({
    cells: m.children.length,
    marked: Array.from(m.children).map(c => c.className || '.').join(''),
    width: m.getBoundingClientRect().width, height: m.getBoundingClientRect().height})),
  verdict_detail: (document.getElementById('verdict-detail')||{}).textContent,
  rate_rows: Array.from(document.querySelectorAll('#rate-table tbody tr')).map(
    r => Array.from(r.cells).map(c => c.textContent)),
  charts: CHART_FACTS(),
  height: document.documentElement.scrollHeight})"""
# Per chart: its unit labels, the tick labels of the shown rate scale and of
# the x axis, and how much of the plot's height its shown lines span.
CHART_FACTS = """(function(){return Array.from(document.querySelectorAll('svg.chart')).map(function(svg){
  var shown = Array.from(svg.querySelectorAll('g')).filter(g => getComputedStyle(g).display != 'none');
  var g = shown[0] || svg, lo = 1e9, hi = -1e9, left = 1e9, right = -1e9;
  g.querySelectorAll('polyline').forEach(function(l){var b=l.getBBox(); lo=Math.min(lo,b.y); hi=Math.max(hi,b.y+b.height);
    left=Math.min(left,b.x); right=Math.max(right,b.x+b.width);});
  return {id: svg.id, cls: svg.getAttribute('class'),
    units: Array.from(svg.querySelectorAll('text.unit')).map(t => t.textContent),
    y_ticks: Array.from(g.querySelectorAll('text.tick')).map(t => t.textContent),
    x_ticks: Array.from(svg.querySelectorAll(':scope > text.tick')).map(t => t.textContent),
    line_span: hi > lo ? (hi - lo) / 192 : 0, line_top: hi > lo ? (206 - lo) / 192 : 0,
    line_width: right > left ? (right - left) / 880 : 0};});})"""
DOM_FACTS = DOM_FACTS.replace("CHART_FACTS()", CHART_FACTS + "()")


class Socket:
    def __init__(self, url):
        assert url.startswith("ws://")
        hostport, path = url[5:].split("/", 1)
        host, port = hostport.split(":")
        self.s = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("websocket upgrade refused: " + head.decode(errors="replace"))
        self.buf = b""

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(1 << 16)
            if not chunk:
                raise RuntimeError("websocket closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            if b0 & 0x0F in (0x1, 0x0):
                message += payload
                if b0 & 0x80:
                    return message.decode()


class Page:
    def __init__(self, ws):
        self.ws, self.next_id, self.events = ws, 0, []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, name, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            for i, e in enumerate(self.events):
                if e.get("method") == name:
                    return self.events.pop(i)
            self.events.append(json.loads(self.ws.recv()))
        raise RuntimeError("no " + name)


def png_stats(data):
    """Distinct colours and the share of pixels unlike the top-left one."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            bpp = {2: 3, 6: 4}[ctype]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride = zlib.decompress(idat), width * bpp
    prev, rows = bytearray(stride), []
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    colours, differ, first = set(), 0, rows[0][:3]
    for line in rows[::4]:
        for x in range(0, stride, bpp * 4):
            px = line[x:x + 3]
            colours.add(px)
            differ += px != first
    samples = len(rows[::4]) * len(range(0, stride, bpp * 4))
    return {"width": width, "height": height, "colours": len(colours), "non_background": differ / samples}


def main():
    page_path, shot_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    profile = tempfile.mkdtemp(prefix="vantor-chromium-")
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=1280,1600",
            "about:blank"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    try:
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as e:
        print(json.dumps({"error": f"cannot start {CHROMIUM}: {e}"}))
        return 3
    try:
        port_file, end = os.path.join(profile, "DevToolsActivePort"), time.time() + 30
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            if time.time() > end or proc.poll() is not None:
                print(json.dumps({"error": "chromium did not open its DevTools port"}))
                return 3
            time.sleep(0.05)
        port = int(open(port_file).read().split("\n")[0])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/json/list")
        targets = json.loads(conn.getresponse().read())
        target = next(t for t in targets if t.get("type") == "page")
        page = Page(Socket(target["webSocketDebuggerUrl"]))
        for domain in ("Network", "Runtime", "Log", "Page"):
            page.call(domain + ".enable")
        url = "file://" + page_path
        result = {"requests": [], "console": [], "exceptions": []}
        for scripts in (True, False):
            page.call("Emulation.setScriptExecutionDisabled", value=not scripts)
            page.events.clear()
            page.call("Page.navigate", url=url)
            page.wait_event("Page.loadEventFired")
            time.sleep(0.3)
            page.call("Runtime.evaluate", expression="1")  # drains pending events
            for e in page.events:
                m, p = e.get("method"), e.get("params", {})
                if m == "Network.requestWillBeSent" and p["request"]["url"] != url:
                    result["requests"].append(p["request"]["url"])
                elif m == "Runtime.consoleAPICalled":
                    result["console"].append(p.get("type") + ": " + " ".join(
                        str(a.get("value", a.get("description", ""))) for a in p.get("args", [])))
                elif m == "Runtime.exceptionThrown":
                    result["exceptions"].append(p["exceptionDetails"].get("text", "exception"))
                elif m == "Log.entryAdded" and p["entry"]["level"] in ("error", "warning"):
                    result["console"].append(p["entry"]["level"] + ": " + p["entry"]["text"])
            if scripts:
                if len(sys.argv) > 3:
                    page.call("Runtime.evaluate", expression="document.getElementById(%s).scrollIntoView()"
                              % json.dumps(sys.argv[3]))
                shot = base64.b64decode(page.call("Page.captureScreenshot", format="png")["data"])
                open(shot_path, "wb").write(shot)
                result["screenshot"] = png_stats(shot)
                result["dom"] = json.loads(page.call("Runtime.evaluate", expression=DOM_FACTS,
                                                     returnByValue=True)["result"]["value"])
                # Sorting works: a click on the Failures heading reorders the rows.
                result["sorted"] = page.call("Runtime.evaluate", returnByValue=True, expression="""
                  (function(){var t=document.getElementById('matrix'),h=t.tHead.rows[0].cells[5];
                   h.click();h.click();var v=Array.from(t.tBodies[0].rows).map(r=>parseFloat(r.cells[5].dataset.v));
                   for(var i=1;i<v.length;i++) if(v[i-1]<v[i]) return false; return true;})()""")["result"]["value"]
        # Without JavaScript the page is the same document.
        page.call("Emulation.setScriptExecutionDisabled", value=False)
        result["dom_without_script"] = json.loads(page.call(
            "Runtime.evaluate", expression=DOM_FACTS, returnByValue=True)["result"]["value"])
        # The shared scale, chosen by its checkbox (CSS alone switches it).
        page.call("Runtime.evaluate", expression="var b=document.getElementById('shared-scale'); if (b) b.click()")
        result["shared_scale"] = json.loads(page.call("Runtime.evaluate", expression="JSON.stringify("
                                                      + CHART_FACTS + "())", returnByValue=True)["result"]["value"])
        print(json.dumps(result))
        return 0
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
