# The holder that the end-to-end scripts report on: one descriptor of every
# kind at a known number. Sourced after ../fixtures/harness.sh.
#
#   0        standard input, a FIFO read end whose writer is the test shell
#   10, 11   read end of one pipe, write end of another (peers closed)
#   20, 21   both ends of one pipe
#   30, 31   unix socket pair
#   40-42    three FIFOs, opened for reading, writing, both
#   50       eventfd with a count of 3; 100-112 are copies of it
#   60-64    epoll sets watching none, 6, 7, 12 and 13 of the copies
#   70, 71   regular file and directory: not in the name space
#   80       listening unix socket, backlog 5
#   90, 91   loopback TCP connection, 100 bytes unread at 90
#   92, 93   unix socket pair, 100 bytes unread at 92
#   95       pseudo-terminal master, open for both
#
# The epoll members are copies of one eventfd because the kernel lists a
# set's members by file first and descriptor second: copies of one file
# come in descriptor order, distinct files in no order a test can know.
E2E_COPIES=(100 101 102 103 104 105 106 107 108 109 110 111 112)

# e2e_members N: the first N copies, comma-separated.
e2e_members() {
    local IFS=,
    echo "${E2E_COPIES[*]:0:$1}"
}

# e2e_holder_start VAR NAME: starts the holder with that command name.
e2e_holder_start() {
    local copies
    copies=$(e2e_members ${#E2E_COPIES[@]})
    holder_start "$1" --name "$2" \
        pipe-r:10 pipe-w:11 pipe:20,21 socketpair:30,31 \
        fifo-r:40 fifo-w:41 fifo-rw:42 \
        eventfd:50=3 "dup:$copies=50" \
        epoll:60= "epoll:61=$(e2e_members 6)" "epoll:62=$(e2e_members 7)" \
        "epoll:63=$(e2e_members 12)" "epoll:64=$(e2e_members 13)" \
        regfile:70 dir:71 unix-listen:80=5 tcp-unread:90,91=100 unix-unread:92,93=100 \
        ptmx:95
}
