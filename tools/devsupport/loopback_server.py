"""A real HTTP server on 127.0.0.1 for the kit's network tests.

  loopback_server.py [--lifeline] [HOST [PORT [PORT-FILE]]]

It listens on the loopback address and port given (127.0.0.1 and any free port by default) and
prints "PORT <n>" once it does; given a third argument, it also writes that line into the file it
names (Windows tests under Wine cannot read a Linux program's output). When the port is taken it
prints (and writes) "TAKEN <n> by <who>" instead, naming the process that listens there, and
exits 1.

It ends by itself once the program that started it is gone: when its parent process changes and,
with --lifeline, when the lifeline connection closes (GET /__control/lifeline, which the starting
program opens at once and holds). Under Wine the parent of a Linux program is never the Windows
program that started it, so there the lifeline alone tells; a server given --lifeline that gets
none within 30 s ends too.

Tests tell it how to answer each path through /__control/ requests and read back what it
received:

  POST /__control/route     {"path", "status", "body" (or raw "body_hex"), "headers", "delay_ms", "redirect",
                             "hang", "close_mid_body", "drop", "trickle_ms"}: how to answer that path from now on
  GET  /__control/requests  every request received so far (method, path, headers, body)
  POST /__control/reset     forget routes and requests
  POST /__control/quit      stop
  GET  /__control/lifeline  held open by the starting program; its end ends the server

Paths without a route answer 404 with an empty body. A route with "hang" accepts the request
and never answers; "drop" closes the connection without an answer; "close_mid_body" announces a longer body than it sends, then closes;
"trickle_ms" sends the body one byte at a time with that pause before each.
"""

import errno
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = {}
received = []
lock = threading.Lock()
stopping = threading.Event()
lifeline_opened = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def control(self, body):
        command = self.path[len("/__control/"):]
        if command == "lifeline":
            return self.hold_lifeline()
        if command == "route":
            route = json.loads(body)
            with lock:
                routes[route["path"]] = route
            self.send(200)
        elif command == "requests":
            with lock:
                text = json.dumps(received).encode()
            self.send(200, text, {"Content-Type": "application/json"})
        elif command == "reset":
            with lock:
                routes.clear()
                received.clear()
            self.send(200)
        elif command == "quit":
            self.send(200)
            stopping.set()
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            self.send(404)

    def hold_lifeline(self):
        self.send(200)
        self.wfile.flush()
        lifeline_opened.set()
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass
        # The program that started this server has gone, however it ended.
        os._exit(0)

    def handle_any(self):
        body = self.read_body()
        if self.path.startswith("/__control/"):
            return self.control(body)

        with lock:
            received.append({"method": self.command, "path": self.path,
                             "headers": {k: v for k, v in self.headers.items()},
                             "body": body.decode("utf-8", "replace")})
            route = routes.get(self.path)

        if route is None:
            return self.send(404)
        if route.get("hang"):
            stopping.wait(120)
            self.close_connection = True
            return
        if route.get("drop"):
            self.close_connection = True
            return
        if route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000.0)
        if route.get("redirect"):
            return self.send(route.get("status", 301), b"", {"Location": route["redirect"]})

        payload = (bytes.fromhex(route["body_hex"]) if route.get("body_hex")
                   else route.get("body", "").encode("utf-8"))
        if route.get("close_mid_body"):
            self.send_response(route.get("status", 200))
            self.send_header("Content-Length", str(len(payload) * 2 + 10))
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            return
        if route.get("trickle_ms"):
            self.send_response(route.get("status", 200))
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.flush()
            for i in range(len(payload)):
                if stopping.wait(route["trickle_ms"] / 1000.0):
                    break
                try:
                    self.wfile.write(payload[i:i + 1])
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
            return
        self.send(route.get("status", 200), payload, route.get("headers"))

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


def exit_with_parent():
    """A test that dies (a crash, a sanitizer abort, a time limit) must not leave its server
    holding the port."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def exit_without_lifeline(seconds=30):
    if not lifeline_opened.wait(seconds):
        os._exit(0)


def port_holder(port):
    """Which process listens on the port of 127.0.0.1 (or of every address), as far as this user
    may see: "pid 123 (python3 server.py)", or a plain account of what could not be found."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(fields[9])
    if not inodes:
        return "a socket that is not listening (one closing, or a connection's own end)"
    targets = {f"socket:[{inode}]" for inode in inodes}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") in targets:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
                    return f"pid {pid} ({command})"
        except OSError:
            continue
    return "a process this user cannot see (another user's, or another namespace's)"


def announce(line, port_file):
    if port_file:
        with open(port_file + ".part", "w") as f:
            f.write(line + "\n")
        os.replace(port_file + ".part", port_file)
    print(line, flush=True)


def main():
    arguments = sys.argv[1:]
    lifeline = "--lifeline" in arguments
    arguments = [a for a in arguments if a != "--lifeline"]
    threading.Thread(target=exit_with_parent, daemon=True).start()
    if lifeline:
        threading.Thread(target=exit_without_lifeline, daemon=True).start()
    host = arguments[0] if len(arguments) > 0 else "127.0.0.1"
    port = int(arguments[1]) if len(arguments) > 1 else 0
    port_file = arguments[2] if len(arguments) > 2 else None
    ThreadingHTTPServer.allow_reuse_address = True
    try:
        server = ThreadingHTTPServer((host, port), Handler)
    except OSError as e:
        if e.errno != errno.EADDRINUSE:
            raise
        announce(f"TAKEN {port} by {port_holder(port)}", port_file)
        return 1
    server.daemon_threads = True
    announce(f"PORT {server.server_address[1]}", port_file)
    server.serve_forever(poll_interval=0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
