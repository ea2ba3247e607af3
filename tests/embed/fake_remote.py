#!/usr/bin/python3
"""A stand-in for the remote process, misbehaving as its first argument says:
'version1' answers _apiVersion with 1, 'version0' has no _apiVersion, 'badtoken' echoes a wrong token, 'dies' exits at once,
'hugeframe' answers the first request with a length of 4 GiB - 1."""
import os
import pickle
import socket
import struct
import sys

mode = os.environ.get('FAKE_REMOTE_MODE', '')
line = sys.stdin.readline().split()
sock = socket.socket(fileno=int(line[1]))
token = sys.stdin.readline()
if mode == 'dies':
    sys.exit(3)
if mode == 'badtoken':
    token = token[::-1]
sock.sendall(token.encode('ascii'))


def recv_exact(n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


while True:
    (size,) = struct.unpack('<I', recv_exact(4))
    winno, cmd, args, kwargs = pickle.loads(recv_exact(size))
    if mode == 'hugeframe':
        sock.sendall(struct.pack('<I', 0xffffffff) + b'x' * 16)
        continue
    if cmd == '_NewWindow':
        reply = (0, [('Get', '')] if mode == 'version0' else [('_apiVersion', ''), ('Get', '')])
    elif cmd == '_apiVersion':
        reply = 1
    else:
        reply = None
    data = pickle.dumps(reply, protocol=2)
    sock.sendall(struct.pack('<I', len(data)) + data)
    if cmd == '_Quit':
        break
