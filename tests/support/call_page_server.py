#!/usr/bin/env python3
"""A meeting host of the test's own for real browsers: the page of a call that joins (records from
the microphone) and leaves when the test says so.

Usage: call_page_server.py FOLDER

Serves HTTPS on one port, for a browser that maps the meeting's host to it, and plain HTTP as a
proxy on another, for a browser that sends every request through it; writes the two ports to
FOLDER/ports once both listen. Three hosts serve a page that records: Meet's (a call), Teams'
(another service's call) and recorder.example (a page that records, and is no meeting); any other
host serves a page that does nothing. Each such page fetches /command again and again; the test
writes the next command, a number and a word ("join", "leave", or "open" and a URL to open in a
window of its own), to FOLDER/command. A word alone is for the Meet page; "join@HOST" is for the
page of that host. What the page did is appended to FOLDER/said, one line each. Ends when its
parent does.
"""

import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import threading
from urllib.parse import unquote
import time

PAGE = """<!doctype html><title>%(title)s</title><body>a call<script>
let stream = null, recorder = null, done = "";
async function step() {
  const command = await (await fetch("/command", {cache: "no-store"})).text();
  if (command === done) return;
  done = command;
  const [, addressed, argument] = command.split(" ");
  const [word, host] = (addressed || "").split("@");
  if ((host || "meet.google.com") !== location.hostname) return;
  let said = command;
  try {
    if (word === "join") {
      // As a call page titles itself before it takes the microphone, which a browser may name
      // its recording after.
      document.title = "%(inCall)s";
      stream = await navigator.mediaDevices.getUserMedia({audio: true});
      // As a call sends its sound on: a stream that nothing takes may never open the device.
      recorder = new MediaRecorder(stream);
      recorder.start(1000);
      said += ": " + stream.getAudioTracks().map(t => t.label).join(",");
    } else if (word === "open") {
      // A small window of its own in a corner, which hides nothing of this one.
      if (!window.open(argument, "_blank", "popup,left=900,top=700,width=120,height=60")) throw "refused";
    } else if (word === "leave") {
      recorder.stop();
      stream.getTracks().forEach(t => t.stop());
      stream = recorder = null;
      document.title = "%(left)s";
    }
  } catch (e) {
    said += " failed: " + e;
  }
  await fetch("/said?" + encodeURIComponent(said), {cache: "no-store"});
}
(async () => { for (;;) { try { await step(); } catch (e) {} await new Promise(r => setTimeout(r, 100)); } })();
</script>"""

# Each recording page's titles: before the call, in it, and once left.
PAGES = {
    "meet.google.com": ("Meet", "Meet - abc-defg-hij", "You left the meeting"),
    "teams.live.com": ("Microsoft Teams", "Microsoft Teams meeting", "Microsoft Teams"),
    "recorder.example": ("Recorder", "Recorder", "Recorder"),
}

OTHER = b"<!doctype html><title>Elsewhere</title><body>another page"


def main():
    folder = sys.argv[1]
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            # A proxy's request names the whole URL; a server's, the path alone.
            path = self.path.split("://", 1)[-1]
            host = self.headers.get("Host", "")
            if "://" in self.path:
                host, _, rest = path.partition("/")
                path = "/" + rest
            if path.startswith("/command"):
                try:
                    with open(os.path.join(folder, "command"), "rb") as f:
                        body = f.read()
                except OSError:
                    body = b""
            elif path.startswith("/said?"):
                with lock, open(os.path.join(folder, "said"), "a") as f:
                    f.write(unquote(path[len("/said?"):]) + "\n")
                body = b"ok"
            elif host.split(":")[0] in PAGES:
                title, in_call, left = PAGES[host.split(":")[0]]
                body = (PAGE % {"title": title, "inCall": in_call, "left": left}).encode()
            else:
                body = OTHER
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        context = None

        # The handshake is made in the connection's own thread, so that a browser's connection
        # made ahead of need holds up no other.
        def finish_request(self, request, address):
            if not self.context:
                return super().finish_request(request, address)
            try:
                secure = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            with secure:
                super().finish_request(secure, address)

    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=meet.google.com", "-addext",
                    "subjectAltName=DNS:meet.google.com,DNS:teams.live.com,DNS:recorder.example",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    secure = Server(("127.0.0.1", 0), Handler)
    secure.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    secure.context.load_cert_chain(cert, key)
    plain = Server(("127.0.0.1", 0), Handler)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = os.path.join(folder, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("%d %d\n" % (secure.server_address[1], plain.server_address[1]))
    os.rename(ports + ".tmp", ports)
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
