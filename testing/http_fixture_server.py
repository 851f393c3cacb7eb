#!/usr/bin/python3
"""A loopback HTTP(S) server for the tests: answers from a routes file that
the test rewrites at will, and logs every request it receives.

Routes file, one route per line, tab-separated:
  path  status  repeat  truncate  headers  body_hex
(headers: "Name: value" pairs joined by \x1f; the body is sent `repeat`
times; with truncate 1 the answer declares twice its length and the
connection closes after the body). A route whose path holds a query answers
that exact target only; a path not listed answers 404.
Log file, one request per line: method, path with query, body in hex.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time


def load_routes(path):
    routes = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    continue
                p, status, repeat, truncate, headers, body = line.split("\t")
                hdrs = [h.split(": ", 1) for h in headers.split("\x1f") if h]
                routes[p] = (int(status), int(repeat), truncate == "1", hdrs, bytes.fromhex(body))
    except FileNotFoundError:
        pass
    return routes


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write("%s\t%s\t%s\n" % (self.command, self.path, body.hex()))
        routes = load_routes(self.server.routes_path)
        route = routes.get(self.path) or routes.get(self.path.split("?")[0])
        if route is None:
            route = (404, 1, False, [], b"not found")
        status, repeat, truncate, hdrs, piece = route
        total = len(piece) * repeat
        self.send_response(status)
        for name, value in hdrs:
            self.send_header(name, value)
        self.send_header("Content-Length", str(total * 2 if truncate else total))
        if truncate:
            self.send_header("Connection", "close")
        self.end_headers()
        try:
            for _ in range(repeat):
                self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if truncate:
            self.close_connection = True

    do_GET = answer
    do_POST = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is part of the tests


def main():
    args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    server = Server(("127.0.0.1", 0), Handler)
    server.routes_path = args["--routes"]
    server.log_path = args["--log"]
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args["--cert"], args["--key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Let go of the test's output, and end when the test process is gone.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


main()
