#!/usr/bin/env python3
"""A scene of processes for the picture's test, each named by its role:

- scene-parent listens on TCP with three clients (scene-client, one process
  each) waiting in its accept queue, never accepted;
- it accepted one connection from scene-writer, which sent 7 bytes that wait
  unread, and shares that socket with its child scene-child;
- one eventfd with counter 2 is held by scene-parent, scene-child and
  scene-writer;
- one message queue holds 3 messages that scene-writer sent; scene-parent and
  scene-child hold its read end;
- scene-writer and scene-child are joined by three unix socket pairs, and 5
  bytes that scene-writer sent wait at scene-child's end of one of them;
- scene-parent and scene-child both hold both ends of one more socket pair,
  with 4 bytes waiting at one end.

    graph_scene.py QUEUE_NAME

Prints "pid ROLE PID" lines, "port PORT" (the listener's), then "done", and
waits for end of input; every process then ends and the queue is removed.
"""
import ctypes
import os
import select
import socket
import sys

libc = ctypes.CDLL(None, use_errno=True)
O_RDONLY, O_WRONLY, O_CREAT, O_EXCL = 0, 1, 0o100, 0o200


class QueueAttributes(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("maxmsg", ctypes.c_long),
                ("msgsize", ctypes.c_long), ("curmsgs", ctypes.c_long),
                ("reserved", ctypes.c_long * 4)]


def check(result, what):
    if result < 0:
        error = ctypes.get_errno()
        sys.exit("graph_scene: %s: %s" % (what, os.strerror(error)))
    return result


def name(role):
    libc.prctl(15, role.encode(), 0, 0, 0)  # PR_SET_NAME


def child(role, keep, body):
    """A process that keeps only the descriptors in keep, runs body, and
    waits until its parent ends."""
    pid = os.fork()
    if pid:
        return pid
    try:
        libc.prctl(1, 9, 0, 0, 0)  # PR_SET_PDEATHSIG, SIGKILL
        name(role)
        null = os.open("/dev/null", os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
        made = body()
        keep = set(keep) | set(made or ()) | {ready_write}
        for fd in os.listdir("/proc/self/fd"):
            fd = int(fd)
            if fd > 2 and fd not in keep:
                try:
                    os.close(fd)
                except OSError:
                    pass
        os.write(ready_write, b"x")
        os.close(ready_write)
        while True:
            os.pause() if hasattr(os, "pause") else select.select([], [], [])
    finally:
        os._exit(1)


queue_name = sys.argv[1].encode()
ready_read, ready_write = os.pipe()
name("scene-parent")
counter = os.eventfd(2)
attributes = QueueAttributes(0, 4, 16, 0)
libc.mq_open.restype = ctypes.c_int
queue = check(libc.mq_open(queue_name, O_RDONLY | O_CREAT | O_EXCL, ctypes.c_int(0o600),
                           ctypes.byref(attributes)), "mq_open")
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
service = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
service.bind(("127.0.0.1", 0))
service.listen(1)


pairs = [socket.socketpair() for _ in range(3)]
pairs[0][0].sendall(b"y" * 5)
both = socket.socketpair()
both[0].sendall(b"w" * 4)


def writer():
    connection = socket.create_connection(service.getsockname())
    connection.sendall(b"x" * 7)
    writing = check(libc.mq_open(queue_name, O_WRONLY), "mq_open")
    for _ in range(3):
        check(libc.mq_send(writing, b"m", 1, 0), "mq_send")
    return [connection.detach(), writing]


pids = {"writer": child("scene-writer", [counter] + [a.fileno() for a, _ in pairs], writer)}
shared, _ = service.accept()
service.close()
# The 7 bytes have arrived before anyone looks.
while len(shared.recv(64, socket.MSG_PEEK)) < 7:
    select.select([shared], [], [], 0.01)
pids["child"] = child("scene-child", [counter, queue, shared.fileno(), both[0].fileno(), both[1].fileno()] +
                      [b.fileno() for _, b in pairs],
                      lambda: None)
for a, b in pairs:
    a.close()
    b.close()


def client():
    return [socket.create_connection(listener.getsockname()).detach()]


for number in range(3):
    pids["client%d" % number] = child("scene-client", [], client)
os.close(ready_write)
for _ in range(len(pids)):
    os.read(ready_read, 1)
os.close(ready_read)
lines = ["pid parent %d" % os.getpid()] + ["pid %s %d" % item for item in pids.items()]
lines.append("port %d" % listener.getsockname()[1])
print("\n".join(lines + ["done"]), flush=True)
try:
    while os.read(0, 64):
        pass
finally:
    libc.mq_unlink(queue_name)
    for pid in pids.values():
        os.kill(pid, 9)
        os.waitpid(pid, 0)
