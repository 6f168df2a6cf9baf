#!/usr/bin/env python3
"""Reference service for tests and local runs, loopback only.

Speaks the service's JSON API under /api/v1/ (create, login, public sessions, locales,
messages, post message) and runs the session server on the UDP socket whose address the
sessions carry: it registers participants, answers pings, sends keep-alives and relays
data datagrams unchanged within a session (see SessionServer; --drop, --duplicate,
--reorder and --delay-ms impair the relay for tests, --lossless-first spares each session's
first participant from them). Prints "HTTP <port>" and
"UDP <port>" as its first two lines, then runs until SIGTERM or SIGINT.

Test hooks, outside /api/v1/:
  GET  /test/last-request  the last API request as received: {"count", "method", "path",
                           "headers": [[name, value], ...], "body", "bodyLength"}
                           ({"count": 0} before any)
  GET  /test/session-server  the session server's counters: {"registrations", "pings",
                           "relayed", "dropped", "duplicated", "reordered", "ignored",
                           "participants"}
  POST /test/delay-next    {"ms"}: the next API request is answered that much later.
  POST /test/next-reply    {"status", "body", "cut", "chunks"}: the next API request gets
                           this reply instead of the normal one. "cut": "after-status" sends
                           the status line only, "in-body" declares more body than it sends;
                           "chunks": the body as these pieces of a chunked transfer.
"""

import argparse
import base64
import heapq
import json
import random
import re
import secrets
import select
import signal
import socket
import string
import sys
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_to_bytes

HOST = "127.0.0.1"
API_VERSION = "0.9.1"
LOCALES = [
    ("de_DE", "Germany"),
    ("en_GB", "United Kingdom"),
    ("en_US", "United States"),
    ("fr_FR", "France"),
]
DIGEST = re.compile(r"[0-9a-f]{32}")
ID_ALPHABET = string.ascii_uppercase + string.digits


def now_text():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class RequestError(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


class SessionStore:
    """Users, sessions and chat messages, shared by the HTTP handlers and the session server."""

    def __init__(self, server_ip, server_port):
        self.lock = threading.Lock()
        self.server_ip = server_ip
        self.server_port = server_port
        self.users = {}
        self.sessions = {}
        self.messages = []
        self.last_message_id = 0

    def authenticate(self, username, digest):
        """A user name seen for the first time is registered with its digest."""
        if not username or not DIGEST.fullmatch(digest):
            return False
        with self.lock:
            return self.users.setdefault(username, digest) == digest

    def create(self, owner, params):
        with self.lock:
            session_id = "".join(secrets.choice(ID_ALPHABET) for _ in range(6))
            while session_id in self.sessions:
                session_id = "".join(secrets.choice(ID_ALPHABET) for _ in range(6))
            session = dict(params)
            session.update(
                sessionId=session_id,
                owner=owner,
                # Registration datagrams are told from pings (3 bytes) and data by length.
                sessionPw="".join(secrets.choice(ID_ALPHABET) for _ in range(16)),
                aesKey=base64.b64encode(secrets.token_bytes(32)).decode(),
                aesIv=base64.b64encode(secrets.token_bytes(16)).decode(),
                createdAt=now_text(),
            )
            self.sessions[session_id] = session
            return dict(session)

    def find(self, session_id):
        with self.lock:
            session = self.sessions.get(session_id)
            return dict(session) if session else None

    def find_by_password(self, password):
        """The session a registration datagram names, or None."""
        with self.lock:
            for session in self.sessions.values():
                if session["sessionPw"] == password:
                    return dict(session)
            return None

    def add_message(self, session_id, sender, caption, content_type, content):
        with self.lock:
            if session_id not in self.sessions:
                return False
            self.last_message_id += 1
            self.messages.append({
                "sessionId": session_id, "id": self.last_message_id, "sender": sender,
                "caption": caption, "contentType": content_type, "content": content,
                "timestamp": now_text(),
            })
            return True

    def messages_after(self, session_id, last_id):
        with self.lock:
            return [{k: v for k, v in m.items() if k != "sessionId"}
                    for m in self.messages if m["sessionId"] == session_id and m["id"] > last_id]

    def public_sessions(self):
        with self.lock:
            return [{"sessionId": s["sessionId"], "sessionOwner": s["owner"],
                     "createdAt": s["createdAt"], "description": s["description"]}
                    for s in self.sessions.values() if s["publicSession"]]

    def session_reply(self, session, message):
        return {
            "version": API_VERSION, "username": session["owner"],
            "ip": self.server_ip, "port": self.server_port,
            "sessionId": session["sessionId"], "sessionPw": session["sessionPw"],
            "codec": session["codec"], "sampleRate": session["sampleRate"],
            "samplesPerBuffer": session["samplesPerBuffer"], "bitDepth": session["bitDepth"],
            "message": message, "aesKey": session["aesKey"], "aesIv": session["aesIv"],
        }


class SessionServer:
    """The UDP endpoint that sessions name as their session server.

    A participant registers by sending its session's password; from then on every data
    datagram it sends is relayed unchanged to the session's other registered participants.
    "XOX" is answered with "OXO", and every registered participant gets a 1-byte
    keep-alive about once a second. Participants silent for PARTICIPANT_TIMEOUT seconds
    are forgotten. The impairments (drop, duplicate, reorder a fraction of the relayed
    datagrams, delay them) are off unless switched on. With lossless_first, the first
    participant to register in a session gets everything unimpaired: a test's reference of
    what a member who lost nothing receives.
    """

    HEADER = 44
    PARTICIPANT_TIMEOUT = 30.0
    KEEP_ALIVE_INTERVAL = 1.0
    # A datagram held back to be reordered leaves after the next one, or after this.
    REORDER_HOLD = 0.05

    def __init__(self, address, drop=0.0, duplicate=0.0, reorder=0.0, delay_ms=0, seed=None,
                 lossless_first=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(address)
        self.address = self.sock.getsockname()
        self.store = None
        self.drop, self.duplicate, self.reorder = drop, duplicate, reorder
        self.delay = delay_ms / 1000.0
        self.random = random.Random(seed)
        self.lossless_first = lossless_first
        self.lossless = {}      # session id -> the address spared the impairments
        self.lock = threading.Lock()
        self.participants = {}  # address -> [session id, last heard]
        self.held = {}          # address -> datagram held back for reordering
        self.timers = []        # heap of (due, order, address, datagram)
        self.order = 0
        self.stats = {"registrations": 0, "pings": 0, "relayed": 0, "dropped": 0,
                      "duplicated": 0, "reordered": 0, "ignored": 0}
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def start(self, store):
        self.store = store
        self.thread.start()

    def close(self):
        self.running = False
        if self.thread.is_alive():
            self.thread.join(2)
        self.sock.close()

    def snapshot(self):
        with self.lock:
            return dict(self.stats, participants=len(self.participants))

    def serve(self):
        next_keep_alive = time.monotonic() + self.KEEP_ALIVE_INTERVAL
        while self.running:
            now = time.monotonic()
            wait = 0.002 if self.timers or self.held else 0.1
            readable, _, _ = select.select([self.sock], [], [], max(0.0, min(wait, next_keep_alive - now)))
            if readable:
                try:
                    data, sender = self.sock.recvfrom(2048)
                except OSError:
                    continue
                self.received(data, sender)
            now = time.monotonic()
            with self.lock:
                self.release_held(now)
            while self.timers and self.timers[0][0] <= now:
                _, _, destination, data = heapq.heappop(self.timers)
                self.send(data, destination)
            if now >= next_keep_alive:
                next_keep_alive = now + self.KEEP_ALIVE_INTERVAL
                self.keep_alive(now)

    def keep_alive(self, now):
        with self.lock:
            for address, (_, heard) in list(self.participants.items()):
                if now - heard > self.PARTICIPANT_TIMEOUT:
                    del self.participants[address]
                    self.held.pop(address, None)
                else:
                    self.send(b"\x00", address)

    def send(self, data, destination):
        try:
            self.sock.sendto(data, destination)
        except OSError:
            pass

    def received(self, data, sender):
        if not sender[0].startswith("127."):
            return
        now = time.monotonic()
        with self.lock:
            participant = self.participants.get(sender)
            if participant:
                participant[1] = now
            if data == b"XOX":
                self.stats["pings"] += 1
                self.send(b"OXO", sender)
                return
            if len(data) < self.HEADER:
                session = self.store.find_by_password(data.decode("latin-1"))
                if session is None:
                    self.stats["ignored"] += 1
                    return
                self.participants[sender] = [session["sessionId"], now]
                self.stats["registrations"] += 1
                if self.lossless_first:
                    self.lossless.setdefault(session["sessionId"], sender)
                return
            if participant is None:
                self.stats["ignored"] += 1
                return
            for address, (session_id, _) in list(self.participants.items()):
                if address != sender and session_id == participant[0]:
                    if self.lossless.get(session_id) == address:
                        self.stats["relayed"] += 1
                        self.send(data, address)
                    else:
                        self.relay(data, address, now)

    def relay(self, data, destination, now):
        if self.random.random() < self.drop:
            self.stats["dropped"] += 1
            return
        self.stats["relayed"] += 1
        copies = [data]
        if self.random.random() < self.duplicate:
            self.stats["duplicated"] += 1
            copies.append(data)
        held = self.held.pop(destination, None)
        if held is None and self.random.random() < self.reorder:
            # Swapped with the next datagram to the same participant.
            self.stats["reordered"] += 1
            self.held[destination] = (data, now + self.REORDER_HOLD)
            return
        if held is not None:
            copies.append(held[0])
        for copy in copies:
            self.schedule(now + self.delay, destination, copy)

    def release_held(self, now):
        for destination, (data, due) in list(self.held.items()):
            if due <= now:
                del self.held[destination]
                self.schedule(now + self.delay, destination, data)

    def schedule(self, due, destination, data):
        if due <= time.monotonic():
            self.send(data, destination)
            return
        self.order += 1
        heapq.heappush(self.timers, (due, self.order, destination, data))


class TestHooks:
    """What tests read back (the last API request) and set up (the next reply)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.last = None
        self.next_reply = None
        self.next_delay = 0

    def record(self, entry):
        """The canned reply and the delay for this request, each taken once."""
        with self.lock:
            self.count += 1
            self.last = entry
            reply, self.next_reply = self.next_reply, None
            delay, self.next_delay = self.next_delay, 0
            return reply, delay

    def last_request(self):
        with self.lock:
            return dict(self.last, count=self.count) if self.last else {"count": 0}

    def set_next_reply(self, reply):
        with self.lock:
            self.next_reply = reply

    def set_next_delay(self, ms):
        with self.lock:
            self.next_delay = ms


def field(obj, name, kind):
    value = obj.get(name)
    if kind is int:
        ok = isinstance(value, int) and not isinstance(value, bool)
    else:
        ok = isinstance(value, kind)
    if not ok:
        raise RequestError(400, f'"{name}" is missing or of the wrong type')
    return value


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PellimoreRefService/1"

    def log_message(self, format, *args):
        # Paths carry password digests: no request lines in the log.
        pass

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def dispatch(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path.split("?", 1)[0]
        try:
            if path.startswith("/test/"):
                self.send_json(200, self.test_hook(method, path, body))
                return
            canned, delay_ms = self.server.hooks.record({
                "method": method, "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"), "bodyLength": len(body),
            })
            if delay_ms > 0:
                time.sleep(delay_ms / 1000.0)
            if canned is not None:
                self.send_canned(canned)
                return
            if not path.startswith("/api/v1/"):
                raise RequestError(404, "not found")
            segments = [unquote_to_bytes(s).decode("utf-8", "replace")
                        for s in path[len("/api/v1/"):].split("/")]
            self.send_json(200, self.api(method, segments, body))
        except RequestError as error:
            self.send_json(error.status, {"error": str(error)})

    def api(self, method, segments, body):
        store = self.server.store
        route = (method, "/".join(segments[:2]), len(segments))
        if route == ("POST", "session/create", 2):
            request = self.json_body(body)
            username = field(request, "username", str)
            if not store.authenticate(username, field(request, "password", str)):
                raise RequestError(401, "wrong user name or password")
            params = {name: field(request, name, int)
                      for name in ("sampleRate", "samplesPerBuffer", "bitDepth", "codec")}
            if min(params["sampleRate"], params["samplesPerBuffer"], params["bitDepth"]) <= 0:
                raise RequestError(400, "sample rate, block size and bit depth must be positive")
            if field(request, "locale", str) not in dict(LOCALES):
                raise RequestError(400, "unknown locale")
            field(request, "version", str)
            params["publicSession"] = field(request, "publicSession", bool)
            params["description"] = field(request, "description", str)
            return store.session_reply(store.create(username, params), "Session created")
        if route == ("POST", "session/login", 2):
            request = self.json_body(body)
            field(request, "version", str)
            session = store.find(field(request, "sessionId", str))
            if session is None:
                raise RequestError(404, "no such session")
            return store.session_reply(session, "Session joined")
        if route == ("GET", "session/public", 2):
            return {"timestamp": now_text(), "sessions": store.public_sessions()}
        if route == ("GET", "session/locales", 4):
            if not store.authenticate(segments[2], segments[3]):
                raise RequestError(401, "wrong user name or password")
            return [{"locale": code, "label": label} for code, label in LOCALES]
        if route == ("GET", "messenger/messages", 4):
            if store.find(segments[2]) is None:
                raise RequestError(404, "no such session")
            if not re.fullmatch(r"-?[0-9]+", segments[3]):
                raise RequestError(400, "bad message id")
            return {"sessionId": segments[2], "timestamp": now_text(),
                    "messages": store.messages_after(segments[2], int(segments[3]))}
        if route == ("POST", "messenger/message", 3):
            request = self.json_body(body)
            if not store.add_message(segments[2], field(request, "sender", str),
                                     field(request, "caption", str),
                                     field(request, "contentType", str),
                                     field(request, "content", str)):
                raise RequestError(404, "no such session")
            return {"success": True}
        raise RequestError(404, "not found")

    @staticmethod
    def json_body(body):
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise RequestError(400, "the body is not JSON")
        if not isinstance(request, dict):
            raise RequestError(400, "the body is not a JSON object")
        return request

    def test_hook(self, method, path, body):
        hooks = self.server.hooks
        if (method, path) == ("GET", "/test/last-request"):
            return hooks.last_request()
        if (method, path) == ("GET", "/test/session-server"):
            return self.server.session_server.snapshot()
        if (method, path) == ("POST", "/test/next-reply"):
            reply = self.json_body(body)
            if not isinstance(reply.get("status", 200), int) or not isinstance(reply.get("body", ""), str) \
                    or reply.get("cut") not in (None, "after-status", "in-body") \
                    or not all(isinstance(c, str) for c in reply.get("chunks", [])):
                raise RequestError(400, "bad reply description")
            hooks.set_next_reply(reply)
            return {"ok": True}
        if (method, path) == ("POST", "/test/delay-next"):
            ms = self.json_body(body).get("ms")
            if not isinstance(ms, int) or isinstance(ms, bool) or ms < 0:
                raise RequestError(400, "bad delay")
            hooks.set_next_delay(ms)
            return {"ok": True}
        raise RequestError(404, "not found")

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_canned(self, reply):
        status = reply.get("status", 200)
        body = reply.get("body", "").encode()
        cut = reply.get("cut")
        self.close_connection = True
        if cut == "after-status":
            self.wfile.write(f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}\r\n".encode())
            return
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        if "chunks" in reply:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for chunk in (c.encode() for c in reply["chunks"]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif cut == "in-body":
            self.send_header("Content-Length", str(len(body) + 64))
            self.end_headers()
            self.wfile.write(body)
        elif status in (204, 304):
            self.end_headers()
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


class ServiceServer(ThreadingHTTPServer):
    def __init__(self, address, store, hooks, session_server):
        self.store = store
        self.session_server = session_server
        self.hooks = hooks
        super().__init__(address, Handler)


def main():
    parser = argparse.ArgumentParser(description="Reference service on 127.0.0.1 for tests and local runs.")
    parser.add_argument("--port", type=int, default=18080, help="HTTP port (0: any free port)")
    # Impairments of the session server's relay, for tests: all off by default.
    parser.add_argument("--drop", type=float, default=0.0, help="fraction of relayed datagrams dropped")
    parser.add_argument("--duplicate", type=float, default=0.0, help="fraction of relayed datagrams sent twice")
    parser.add_argument("--reorder", type=float, default=0.0,
                        help="fraction of relayed datagrams swapped with the next one to the same participant")
    parser.add_argument("--delay-ms", type=int, default=0, help="delay added to every relayed datagram")
    parser.add_argument("--seed", type=int, default=None, help="seed of the impairments' random choices")
    parser.add_argument("--lossless-first", action="store_true",
                        help="spare the first participant of each session every impairment")
    args = parser.parse_args()

    # Every thread inherits the blocked signals; the main thread alone waits for them.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)

    session_server = SessionServer((HOST, 0), drop=args.drop, duplicate=args.duplicate, reorder=args.reorder,
                                   delay_ms=args.delay_ms, seed=args.seed, lossless_first=args.lossless_first)
    store = SessionStore(*session_server.address)
    session_server.start(store)
    httpd = ServiceServer((HOST, args.port), store, TestHooks(), session_server)
    print(f"HTTP {httpd.server_address[1]}", flush=True)
    print(f"UDP {session_server.address[1]}", flush=True)

    # A short poll interval lets a stop request end the loop at once.
    threading.Thread(target=httpd.serve_forever, args=(0.05,), daemon=True).start()
    signal.sigwait(stop_signals)
    httpd.shutdown()
    httpd.server_close()
    session_server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
