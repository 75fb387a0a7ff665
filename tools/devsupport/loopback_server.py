"""A real HTTP server on 127.0.0.1 for the kit's network tests.

It listens on the loopback address and port given as its arguments (127.0.0.1 and any free
port by default) and prints "PORT <n>" once it does; given a third argument, it also writes that
line into the file it names (Windows tests under Wine cannot read a Linux program's output). Tests tell it how to answer each path through
/__control/ requests and read back what it received:

  POST /__control/route     {"path", "status", "body" (or raw "body_hex"), "headers", "delay_ms", "redirect",
                             "hang", "close_mid_body", "drop", "trickle_ms"}: how to answer that path from now on
  GET  /__control/requests  every request received so far (method, path, headers, body)
  POST /__control/reset     forget routes and requests
  POST /__control/quit      stop

Paths without a route answer 404 with an empty body. A route with "hang" accepts the request
and never answers; "drop" closes the connection without an answer; "close_mid_body" announces a longer body than it sends, then closes;
"trickle_ms" sends the body one byte at a time with that pause before each.
"""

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
    """A test that dies (a crash, a sanitizer abort) must not leave its server holding the port."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    ThreadingHTTPServer.allow_reuse_address = True
    server = ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    line = f"PORT {server.server_address[1]}"
    if len(sys.argv) > 3:
        with open(sys.argv[3] + ".part", "w") as f:
            f.write(line + "\n")
        os.replace(sys.argv[3] + ".part", sys.argv[3])
    print(line, flush=True)
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    sys.exit(main())
