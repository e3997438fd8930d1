"""Peers the network tests talk to, on 127.0.0.1 only. Each prints its port (or "sent") on its own
line, then serves once and exits by itself within a few seconds.

  peers.py tcp silent            accept one client, send nothing
  peers.py tcp greet WORDS...    accept one client, run the server side of the handshake
                                 (WORDS: greeting reply_a reply_b hello_1 hello_2 as in net_protocol.h)
  peers.py tcp sink              accept one client, print every byte it sends as hex, until it closes
  peers.py udp-send PORT N       send N bytes (0..N-1 mod 256) to 127.0.0.1:PORT from a bound port
  peers.py udp-recv [N]          print the first N (1) datagrams received as hex
  peers.py rely PORT             as a reliable-UDP peer of 127.0.0.1:PORT: send frame 7 ("hi")
                                 twice, a damaged frame and one of an unknown type, then print
                                 the first answer as "ack HEX"
  peers.py ws echo [CERT KEY]     a WebSocket echo server (TLS with the certificate); prints the
                                 client's User-Agent and subprotocol, then "got text|binary N" per
                                 message; the text "close" makes it close the connection
  peers.py tcp-client PORT       three clients of 127.0.0.1:PORT (a server with room for two): the
                                 third prints what it got before the close ("refused TEXT"), the
                                 first sends "hello" and prints the echo ("echo TEXT"); all close
  peers.py ws-client PORT        a WebSocket client of ws://127.0.0.1:PORT/: sends the text "hi"
                                 and the bytes 01 02 03, prints each echo ("echo text|binary
                                 HEX"), pings ("pong" once answered), then closes with 1000
  peers.py wsraw MODE            a scripted WebSocket server on a plain socket; MODE: refuse,
                                 refuse-empty, refuse-chunked, refuse-blank, bad-accept, frames,
                                 masked, silent
"""
import base64
import hashlib
import socket
import struct
import sys
import time

LIMIT = 8.0


def out(text):
    print(text, flush=True)


def tcp(mode, words):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(LIMIT)
    out(server.getsockname()[1])
    try:
        client, _ = server.accept()
    except socket.timeout:
        return
    client.settimeout(LIMIT)
    if mode == "silent":
        time.sleep(3.0)
    elif mode == "greet":
        greeting, reply_a, reply_b, hello_1, hello_2 = words
        client.sendall(greeting.encode() + b"\0")
        reply = b""
        while len(reply) < 16:
            piece = client.recv(16 - len(reply))
            if not piece:
                return
            reply += piece
        a, b, size, zero = struct.unpack("<IIII", reply)
        out("reply %s" % ("ok" if (a, b, size, zero) == (int(reply_a, 0), int(reply_b, 0), 16, 0) else "bad"))
        client.sendall(struct.pack("<III", int(hello_1, 0), int(hello_2, 0), 12))
        time.sleep(1.0)
    elif mode == "sink":
        data = b""
        while True:
            try:
                piece = client.recv(65536)
            except socket.timeout:
                break
            if not piece:
                break
            data += piece
        out("got " + data.hex())
    client.close()


def ws_echo(args):
    import asyncio
    import ssl
    import websockets

    context = None
    if len(args) >= 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[0], args[1])

    async def handler(ws, path=None):
        headers = ws.request_headers
        out("agent %s" % headers.get("User-Agent"))
        out("protocol %s" % headers.get("Sec-WebSocket-Protocol", "<none>"))
        try:
            async for message in ws:
                if message == "close":
                    await ws.close()
                    break
                out("got %s %d" % ("text" if isinstance(message, str) else "binary", len(message)))
                await ws.send(message)
        except websockets.ConnectionClosed:
            pass

    async def serve():
        server = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, max_size=None)
        out(server.sockets[0].getsockname()[1])
        await asyncio.sleep(LIMIT)
        server.close()

    asyncio.run(serve())


def frame(opcode, payload, fin=True, mask=None):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if mask:
        head += mask
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + payload


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise EOFError()
        data += piece
    return data


def read_frame(sock):
    a, b = read_exact(sock, 2)
    n = b & 0x7F
    if n == 126:
        n = struct.unpack(">H", read_exact(sock, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", read_exact(sock, 8))[0]
    key = read_exact(sock, 4) if b & 0x80 else None
    payload = read_exact(sock, n)
    if key:
        payload = bytes(c ^ key[i % 4] for i, c in enumerate(payload))
    return a & 0x0F, key is not None, payload


def ws_raw(mode):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(LIMIT)
    out(server.getsockname()[1])
    try:
        client, _ = server.accept()
    except socket.timeout:
        return
    client.settimeout(LIMIT)
    request = b""
    while b"\r\n\r\n" not in request:
        piece = client.recv(4096)
        if not piece:
            return
        request += piece
    if mode == "silent":
        time.sleep(3.0)
        return
    key = b""
    for line in request.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    upgrade = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    if mode == "refuse":
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\na\nb\n")
    elif mode == "refuse-empty":
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    elif mode == "refuse-chunked":
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n2\r\na\n\r\n2\r\nb\n\r\n0\r\n\r\n")
    elif mode == "refuse-blank":
        client.sendall(b"HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\na\n\nb")
    elif mode == "bad-accept":
        client.sendall(upgrade + b"Sec-WebSocket-Accept: " + base64.b64encode(b"x" * 20) + b"\r\n\r\n")
    elif mode == "masked":
        client.sendall(upgrade + b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n" + frame(1, b"hi", mask=b"abcd"))
    elif mode == "frames":
        client.sendall(upgrade + b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        # A text message in two fragments with a ping between them, then a long binary message.
        client.sendall(frame(1, b"hel", fin=False) + frame(9, b"p1") + frame(0, b"lo"))
        opcode, masked, payload = read_frame(client)
        out("pong %s" % ("ok" if (opcode, masked, payload) == (10, True, b"p1") else "bad"))
        client.sendall(frame(2, bytes(i % 251 for i in range(10000))))
        opcode, masked, payload = read_frame(client)
        out("client masked=%d opcode=%d payload=%s" % (masked, opcode, payload.decode(errors="replace")))
        client.sendall(frame(8, b"\x03\xe8"))
        time.sleep(1.0)
    client.close()


def rely_frame(kind, number, body):
    import zlib
    rest = bytes([kind, 0, 0, 0]) + struct.pack("<I", number) + body
    return struct.pack("<I", zlib.crc32(rest) ^ 0xFFFFFFFF) + rest


def rely(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(LIMIT)
    out("from %d" % s.getsockname()[1])
    to = ("127.0.0.1", port)
    s.sendto(rely_frame(1, 7, b"hi"), to)
    time.sleep(0.2)
    s.sendto(rely_frame(1, 7, b"hi"), to)
    damaged = bytearray(rely_frame(1, 8, b"hi"))
    damaged[12] ^= 0x20
    s.sendto(bytes(damaged), to)
    s.sendto(rely_frame(5, 9, b"x"), to)
    try:
        data, _ = s.recvfrom(70000)
        out("ack " + data.hex())
    except socket.timeout:
        out("none")


def tcp_client(port):
    def connect():
        c = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        c.settimeout(LIMIT)
        return c

    a = connect()
    b = connect()
    c = connect()
    got = b""
    while True:
        piece = c.recv(64)
        if not piece:
            break
        got += piece
    out("refused " + got.decode(errors="replace"))
    a.sendall(b"hello")
    echo = b""
    while len(echo) < 5:
        piece = a.recv(64)
        if not piece:
            break
        echo += piece
    out("echo " + echo.decode(errors="replace"))
    for s in (a, b, c):
        s.close()


def ws_client(port):
    import asyncio
    import websockets

    async def run():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, close_timeout=1) as ws:
            for message in ("hi", bytes([1, 2, 3])):
                await ws.send(message)
                echo = await asyncio.wait_for(ws.recv(), LIMIT)
                if isinstance(echo, str):
                    out("echo text " + echo.encode().hex())
                else:
                    out("echo binary " + echo.hex())
            pong = await ws.ping(b"p")
            await asyncio.wait_for(pong, LIMIT)
            out("pong")
            await ws.close(1000)

    asyncio.run(run())


def main():
    kind = sys.argv[1]
    if kind == "tcp":
        tcp(sys.argv[2], sys.argv[3:])
    elif kind == "udp-send":
        port, n = int(sys.argv[2]), int(sys.argv[3])
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        out("from %d" % s.getsockname()[1])
        s.sendto(bytes(i % 256 for i in range(n)), ("127.0.0.1", port))
        out("sent")
    elif kind == "ws":
        ws_echo(sys.argv[3:])
    elif kind == "wsraw":
        ws_raw(sys.argv[2])
    elif kind == "udp-recv":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(LIMIT)
        out(s.getsockname()[1])
        for _ in range(int(sys.argv[2]) if len(sys.argv) > 2 else 1):
            try:
                data, _ = s.recvfrom(70000)
                out("got " + data.hex())
            except socket.timeout:
                out("none")
                break
    elif kind == "tcp-client":
        tcp_client(int(sys.argv[2]))
    elif kind == "ws-client":
        ws_client(int(sys.argv[2]))
    elif kind == "rely":
        rely(int(sys.argv[2]))


main()
