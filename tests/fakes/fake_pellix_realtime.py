#!/usr/bin/python3
"""The Pellix API as its own program: a websocket server at /graphql speaking
graphql-transport-ws, and plain GraphQL POSTs to /graphql on the same port answered by
operationName, scripted and read through plain-HTTP control routes on a second port. The
websocket layer (handshake, framing, masking, close handshake, answers to websocket pings) is
Debian's python3-websockets, so the launcher's client is checked against code no one here wrote.

  fake_pellix_realtime.py [--tls CERT KEY]
prints "<socket port> <control port>" and serves until it is ended. Control routes (JSON):
  POST /script {"handshake_status": 401, "on_init":
                "ack"|"silent"|"drop"|"ping_ack"|"close:<code>"|"frame:<text>",
                "after_ack": "answer"|"silent", "on_subscribe": {"<id>": ["<frame>", ...]}}
  POST /reply  {"operation": "<name>", "reply": <reply body>}: every later POST of that
               operation gets this body (200, JSON); an operation without one gets a NOT_FOUND
               GraphQL error. Replies outlive /script. With "after": "<operation>", the
               reply takes over only when a POST of that operation arrives (as a server's
               state changes once it has done what was asked).
  GET  /log    {"connections": [{"protocol", "user_agent", "authorization", "open",
               "frames": ["<text>", ...], "close_code": <the client's close code or null>}],
               "requests": [{"operation", "authorization", "variables"}]}
  POST /send {"text"}     POST /close {"code", "reason"}     POST /drop
  POST /flood {"frame", "frames"}: one text message that never ends: a first frame and
               continuation frames of "frame" bytes each, none with FIN, up to "frames" in all,
               each sent once the last one has been taken; it stops when the client closes.
  POST /flood_text {"text", "count"}: the text message "count" times, as fast as the client
               takes them.
  POST /ping_flood {"kind": "graphql"|"websocket", "payload", "count"}: stops reading from the
               client, then sends "count" pings, graphql-transport-ws pings whose payload is
               {"p": "<payload bytes of x>"} or websocket pings of "payload" bytes.
  POST /read   reads from the client again after a ping flood.
  /log also gives "floods": how many floods are still sending.
send, close, drop and the floods act on the newest connection that is still open.
"""

import asyncio
import http
import json
import socket
import ssl
import sys

from websockets.frames import Opcode
from websockets.server import ServerConnection
from websockets.connection import State

# The largest request head or body taken.
LIMIT = 16 * 1024 * 1024


class Script:
    def __init__(self, body=None):
        body = body if isinstance(body, dict) else {}
        status = body.get("handshake_status")
        self.handshake_status = status if isinstance(status, int) else 0
        self.on_init = body.get("on_init") or "ack"
        self.after_ack = body.get("after_ack") or "answer"
        subs = body.get("on_subscribe")
        self.on_subscribe = subs if isinstance(subs, dict) else {}


script = Script()
records = []  # one dict per websocket opening request, in order
replies = {}  # operation -> reply body text
waiting_replies = []  # (the operation whose arrival makes them hold, operation, reply body text)
posted = []  # GraphQL POSTs as they arrived
lives = []  # live connections, newest last
floods = set()  # running floods, kept until they end


class Head:
    """An HTTP/1.1 request head: method, target, headers (names in lower case) and raw bytes."""

    def __init__(self, raw):
        self.raw = raw
        lines = raw.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                self.headers[name.strip().lower()] = value.strip()

    def header(self, name):
        return self.headers.get(name, "")


async def read_head(reader):
    try:
        return Head(await reader.readuntil(b"\r\n\r\n"))
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        return None


async def read_body(reader, writer, head):
    if head.header("expect").lower() == "100-continue":
        writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
    length = int(head.header("content-length") or "0")
    return await reader.readexactly(length) if length > 0 else b""


def respond(writer, status, body, keep_alive):
    reason = http.HTTPStatus(status).phrase
    data = body.encode()
    writer.write(
        (
            f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(data)}\r\n"
            f"Connection: {'keep-alive' if keep_alive else 'close'}\r\n\r\n"
        ).encode()
        + data
    )


def parse_json(data):
    try:
        return json.loads(data)
    except ValueError:
        return None


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def answer_graphql(head, body):
    """The answer to a request on the socket port that is not a websocket upgrade."""
    if head.method != "POST" or head.target != "/graphql":
        return 404, ""
    message = parse_json(body)
    message = message if isinstance(message, dict) else {}
    name = message.get("operationName")
    operation = name if isinstance(name, str) else ""
    posted.append(
        {
            "operation": operation,
            "authorization": head.header("authorization"),
            "variables": message.get("variables"),
        }
    )
    global waiting_replies
    for after, waiting, reply in waiting_replies:
        if after == operation:
            replies[waiting] = reply
    waiting_replies = [w for w in waiting_replies if w[0] != operation]
    if operation in replies:
        return 200, replies[operation]
    return 200, (
        '{"data":null,"errors":[{"message":"not scripted","extensions":{"code":"NOT_FOUND"}}]}'
    )


class Live:
    """One websocket connection after its handshake."""

    def __init__(self, conn, writer, record):
        self.conn = conn
        self.writer = writer
        self.record = record
        self.open = True
        self.acked = False
        self.partial = None  # the text of a fragmented message so far
        self.reading = asyncio.Event()  # cleared while the client is not read
        self.reading.set()

    def flush(self):
        for data in self.conn.data_to_send():
            if data:
                self.writer.write(data)
            else:
                # The websocket layer ends the TCP connection once the close handshake is done.
                self.writer.close()

    def send(self, text):
        try:
            self.conn.send_text(text.encode())
        except Exception:  # the connection is closing: nothing more is sent
            return
        self.flush()

    def close(self, code, reason):
        try:
            self.conn.send_close(code, reason)
        except Exception:
            return
        self.flush()

    async def flood(self, size, count):
        chunk = b"x" * size
        started = []

        # One message that never ends: its first frame, then continuations.
        def send():
            if started:
                self.conn.send_continuation(chunk, fin=False)
            else:
                started.append(True)
                self.conn.send_text(chunk, fin=False)

        await self.send_repeatedly(send, count)

    async def flood_text(self, text, count):
        data = text.encode()
        await self.send_repeatedly(lambda: self.conn.send_text(data), count)

    async def ping_flood(self, kind, size, count):
        if kind == "websocket":
            data = b"x" * size
            await self.send_repeatedly(lambda: self.conn.send_ping(data), count)
        else:
            data = compact({"type": "ping", "payload": {"p": "x" * size}}).encode()
            await self.send_repeatedly(lambda: self.conn.send_text(data), count)

    # Sends `count` times as fast as the launcher reads, until the connection closes.
    async def send_repeatedly(self, send, count):
        for _ in range(count):
            if not self.open or self.conn.state is not State.OPEN:
                return
            try:
                send()
            except Exception:  # the connection is closing
                return
            self.flush()
            try:
                await self.writer.drain()
            except (ConnectionError, ssl.SSLError):
                return

    def drop(self):
        sock = self.writer.get_extra_info("socket")
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.writer.close()

    def on_text(self, text):
        self.record["frames"].append(text)
        message = parse_json(text)
        kind = message.get("type") if isinstance(message, dict) else None
        if not self.acked and kind == "connection_init":
            mode = script.on_init
            if mode == "ack":
                self.send('{"type":"connection_ack"}')
                self.acked = True
            elif mode == "ping_ack":
                self.send('{"type":"ping","payload":{"n":1}}')
                self.send('{"type":"connection_ack"}')
                self.acked = True
            elif mode == "drop":
                self.drop()
            elif mode.startswith("close:"):
                self.close(int(mode[6:]), "refused")
            elif mode.startswith("frame:"):
                self.send(mode[6:])
            return
        if not self.acked or script.after_ack == "silent":
            return
        if kind == "ping":
            self.send('{"type":"pong"}')
        if kind == "subscribe":
            sub = message.get("id")
            if isinstance(sub, str):
                for frame in script.on_subscribe.get(sub, []):
                    self.send(frame)

    def on_frame(self, frame):
        if frame.opcode is Opcode.TEXT:
            self.partial = frame.data
        elif frame.opcode is Opcode.CONT and self.partial is not None:
            self.partial += frame.data
        else:
            return
        if frame.fin:
            data, self.partial = self.partial, None
            self.on_text(data.decode("utf-8", "replace"))


async def serve_socket(head, reader, writer):
    record = {
        "protocol": head.header("sec-websocket-protocol"),
        "user_agent": head.header("user-agent"),
        "authorization": head.header("authorization"),
        "open": True,
        "frames": [],
        "close_code": None,
    }
    records.append(record)
    conn = ServerConnection(subprotocols=["graphql-transport-ws"], max_size=None)
    conn.receive_data(head.raw)
    request = conn.events_received()[0]
    if script.handshake_status:
        response = conn.reject(http.HTTPStatus(script.handshake_status), "refused")
    else:
        response = conn.accept(request)
    conn.send_response(response)
    live = Live(conn, writer, record)
    live.flush()
    if response.status_code != 101:
        record["open"] = False
        writer.close()
        return
    lives.append(live)
    try:
        while conn.state is not State.CLOSED:
            await live.reading.wait()
            try:
                data = await reader.read(65536)
            except (ConnectionError, ssl.SSLError):
                data = b""
            if data:
                conn.receive_data(data)
            else:
                conn.receive_eof()
            for frame in conn.events_received():
                live.on_frame(frame)
            if conn.close_rcvd is not None:
                record["close_code"] = conn.close_rcvd.code
            live.flush()
            if not data:
                break
    finally:
        live.open = False
        record["open"] = False
        writer.close()


async def on_socket(reader, writer):
    try:
        while True:
            head = await read_head(reader)
            if head is None:
                break
            if head.header("upgrade").lower() == "websocket" and head.target == "/graphql":
                await serve_socket(head, reader, writer)
                return
            body = await read_body(reader, writer, head)
            status, text = answer_graphql(head, body)
            keep = head.header("connection").lower() != "close"
            respond(writer, status, text, keep)
            await writer.drain()
            if not keep:
                break
    except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


def log_json():
    requests = [
        {"operation": p["operation"], "authorization": p["authorization"], "variables": p["variables"]}
        for p in posted
    ]
    return compact({"connections": records, "requests": requests, "floods": len(floods)})


def text_member(body, key):
    value = body.get(key)
    return value if isinstance(value, str) else ""


def control(head, body):
    global script
    message = parse_json(body) if body else {}
    message = message if isinstance(message, dict) else {}
    target = head.target
    if target == "/log":
        return log_json()
    if target == "/script":
        script = Script(message)
        return "null"
    if target == "/reply":
        after = message.get("after")
        if isinstance(after, str) and after:
            waiting_replies.append(
                (after, text_member(message, "operation"), compact(message.get("reply")))
            )
        else:
            replies[text_member(message, "operation")] = compact(message.get("reply"))
        return "null"
    live = next((l for l in reversed(lives) if l.open), None)
    if live is None:
        return '"no connection"'
    if target == "/send":
        live.send(text_member(message, "text"))
    elif target == "/close":
        code = message.get("code")
        live.close(code if isinstance(code, int) else 1000, text_member(message, "reason"))
    elif target == "/drop":
        live.drop()
    elif target == "/flood":
        size, count = message.get("frame"), message.get("frames")
        if isinstance(size, int) and isinstance(count, int):
            start(live.flood(size, count))
    elif target == "/flood_text":
        count = message.get("count")
        if isinstance(count, int):
            start(live.flood_text(text_member(message, "text"), count))
    elif target == "/ping_flood":
        size, count = message.get("payload"), message.get("count")
        if isinstance(size, int) and isinstance(count, int):
            live.reading.clear()
            # A small window, so that what the client sends waits in the client rather than in
            # this side's buffers.
            sock = live.writer.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            start(live.ping_flood(text_member(message, "kind"), size, count))
    elif target == "/read":
        live.reading.set()
    return "null"


def start(flood):
    task = asyncio.get_running_loop().create_task(flood)
    floods.add(task)
    task.add_done_callback(floods.discard)


async def on_control(reader, writer):
    try:
        head = await read_head(reader)
        if head is None:
            return
        body = await read_body(reader, writer, head)
        respond(writer, 200, control(head, body), False)
        await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    tls = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(sys.argv[2], sys.argv[3])
    loop = asyncio.get_running_loop()
    # A client that gives up on a certificate or drops a connection is no fault of the fake.
    loop.set_exception_handler(lambda _loop, _context: None)
    sockets = await asyncio.start_server(on_socket, "127.0.0.1", 0, ssl=tls, limit=LIMIT)
    controls = await asyncio.start_server(on_control, "127.0.0.1", 0, limit=LIMIT)
    socket_port = sockets.sockets[0].getsockname()[1]
    control_port = controls.sockets[0].getsockname()[1]
    print(f"{socket_port} {control_port}", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
