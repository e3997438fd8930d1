"""Peers the network tests talk to, on 127.0.0.1 only. Each prints its port (or "sent") on its own
line, then serves once and exits by itself within a few seconds.

  peers.py tcp silent            accept one client, send nothing
  peers.py tcp greet WORDS...    accept one client, run the server side of the handshake
                                 (WORDS: greeting reply_a reply_b hello_1 hello_2 as in net_protocol.h)
  peers.py tcp sink              accept one client, print every byte it sends as hex, until it closes
  peers.py udp-send PORT N       send N bytes (0..N-1 mod 256) to 127.0.0.1:PORT from a bound port
  peers.py udp-recv              print the first datagram received as hex
"""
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
    elif kind == "udp-recv":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(LIMIT)
        out(s.getsockname()[1])
        try:
            data, _ = s.recvfrom(70000)
            out("got " + data.hex())
        except socket.timeout:
            out("none")


main()
