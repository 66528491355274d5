/*
 * Writes the fixed help text to standard error, which keeps it out of a report redirected from
 * standard output. Each line is passed to fprintf as a format string, so a percent sign added to
 * the text must be doubled. The text describes the letters of PORTSPACE_OPTIONS and has to change
 * together with them.
 */
#include "frontend/usage.h"

#include "support/program_name.h"

#include <cstdio>

// Returns normally; ending the run and choosing its exit status are left to the caller.
void PrintUsage() {
    fprintf(stderr, "usage: %s [options] [ [ pid | name ]... ]\n", gProgramName);
    fprintf(stderr, "       Send, Receive, SendOnce, PortSet, DeadName = right reference counts\n");
    fprintf(stderr, "       DNR = dead name request\n");
    fprintf(stderr, "       -w wide output, with lots of extra info\n");
    fprintf(stderr, "          flg      = N (no senders) P (port dead) S (send rights)\n");
    fprintf(stderr, "          seqno    = sequence number\n");
    fprintf(stderr, "          mscount  = make-send count\n");
    fprintf(stderr, "          qlimit   = queue limit\n");
    fprintf(stderr, "          msgcount = message count\n");
    fprintf(stderr, "          sorights = send-once right count\n");
    fprintf(stderr, "          pset     = port set count\n");
    fprintf(stderr,
            "       -e endpoints: after each row, what the name denotes and its other ends\n");
    fprintf(stderr,
            "          -> PID (command) name, ... = who holds another end, or an address\n");
    fprintf(stderr, "          (N unreadable)            = processes that could not be read\n");
    fprintf(stderr, "       -j JSON: one document, each row with the wide-output columns\n");
    fprintf(stderr, "       -a all processes, in process ID order (no pid or name with it)\n");
    fprintf(stderr, "       -m metrics: Prometheus text for node_exporter, summed per command\n");
}
