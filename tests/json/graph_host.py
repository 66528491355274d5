#!/usr/bin/env python3
"""One host of the picture's cross-host test, run as process 1 of its own PID
namespace inside its own network namespace.

    graph_host.py server ADDRESS      listens at ADDRESS, port from the kernel;
                                      prints "port PORT"; accepts one
                                      connection and waits for its 5 bytes
    graph_host.py client ADDRESS PORT connects twice: sends 5 bytes on the
                                      first, leaves the second waiting to be
                                      accepted

Prints "ready" when in place and waits for end of input.
"""
import os
import socket
import sys

role, address = sys.argv[1], sys.argv[2]
if role == "server":
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((address, 0))
    listener.listen(4)
    print("port %d" % listener.getsockname()[1], flush=True)
    accepted, _ = listener.accept()
    while len(accepted.recv(64, socket.MSG_PEEK)) < 5:
        pass
else:
    first = socket.create_connection((address, int(sys.argv[3])))
    first.sendall(b"z" * 5)
    second = socket.create_connection((address, int(sys.argv[3])))
print("ready", flush=True)
while os.read(0, 64):
    pass
