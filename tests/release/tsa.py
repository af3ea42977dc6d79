#!/usr/bin/env python3
"""A local RFC 3161 time-stamp server for signing tests, where no public one can be reached.

    tsa.py <openssl ts config> <port file>

Listens on 127.0.0.1 at a free port, writes the port to <port file>, and answers each
POSTed time-stamp query with `openssl ts -reply`, signed by the throwaway TSA that the
config names. Runs until it is killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.NamedTemporaryFile() as q, tempfile.NamedTemporaryFile() as r:
            q.write(query)
            q.flush()
            done = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1],
                                   "-queryfile", q.name, "-out", r.name],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            reply = r.read()
        if done.returncode != 0 or not reply:
            sys.stderr.write(done.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):
        sys.stderr.write("tsa: " + (format % args) + "\n")


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2] + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(sys.argv[2] + ".new", sys.argv[2])
server.serve_forever()
