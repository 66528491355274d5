#!/usr/bin/env python3
# The README's example: a process that holds one descriptor of each kind
# portspace shows. Run it with standard input, output and error on
# /dev/null, so that its own descriptors start at 3:
#     python3 examples/demo.py </dev/null >/dev/null 2>&1 &
#     portspace -w $!
import os, select, socket, time
r, w = os.pipe()                                  # 3 read end, 4 write end
a, b = socket.socketpair()                        # 5, 6
b.send(b"x" * 100)                                # 100 bytes wait on 5
ev = os.eventfd(3)                                # 7, counter 3
srv = socket.socket(socket.AF_UNIX)               # 8, listening, backlog 5
srv.bind("\0portspace-demo-%d" % os.getpid()); srv.listen(5)
ep = select.epoll()                               # 9, watches 3, 5 and 7
for fd in (r, a.fileno(), ev):
    ep.register(fd, select.EPOLLIN)
time.sleep(600)
