// Compile-check stand-in for Darwin's <sys/sysctl.h>: sysctl and the process
// table record behind CTL_KERN, KERN_PROC, KERN_PROC_ALL. The record is not
// laid out as the system's: it only has the two fields the lookup reads, with
// their types, among others that a caller must not assume away (the record is
// larger than those two fields and they do not start it).
#pragma once

#include <sys/types.h>

#define CTL_KERN 1
#define KERN_PROC 14
#define KERN_PROC_ALL 0
#define KERN_PROC_PID 1
#define MAXCOMLEN 16

struct extern_proc {
    void *p_opaque_links[2];
    int p_flag;
    char p_stat;
    pid_t p_pid;
    pid_t p_oppid;
    unsigned char p_opaque_middle[200];
    char p_comm[MAXCOMLEN + 1];
    void *p_opaque_tail[4];
};

struct kinfo_proc {
    struct extern_proc kp_proc;
    unsigned char kp_opaque_eproc[352];
};

#if defined(__cplusplus)
extern "C" {
#endif

int sysctl(int *name, u_int namelen, void *oldp, size_t *oldlenp, void *newp, size_t newlen);

#if defined(__cplusplus)
}
#endif
