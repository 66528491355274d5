#!/usr/bin/env python3
# The README's picture command, on examples/demo.py and a child. The child is forked
# first and keeps the read end of a pipe whose write end the parent holds;
# then the parent runs the demo, and the child connects to the demo's
# listening socket, where the connection waits to be accepted.
#     python3 examples/demo-family.py </dev/null >/dev/null 2>&1 &
#     ./build/portspace -a -e -j | examples/ipc-graph --around $! --svg >demo.svg
import ctypes, os, runpy, socket, time

r, w = os.pipe()
if os.fork() == 0:
    os.close(w)
    # PR_SET_NAME, so that the picture tells the two apart.
    ctypes.CDLL(None).prctl(15, b"demo-child", 0, 0, 0)
    # The demo's listening name: with its process ID, or, in copies of
    # demo.py from before that, without.
    names = ["\0portspace-demo-%d" % os.getppid(), "\0portspace-demo"]
    connected = None
    for attempt in range(400):
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(names[attempt % 2])
            connected = s
            break
        except OSError:
            s.close()
            time.sleep(0.025)
    time.sleep(600)
    os._exit(0)
os.close(r)
os.write(w, b"hello")
runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.py"))
