// Finding, at attach, the descriptor table that the layer reads a process
// through, and whether the kernel lets this process read its links.
#pragma once

namespace linuxkernel {

enum class TableAccess {
    Readable, // a link read
    Empty,    // no entry left to try
    Refused,  // a link was refused (EACCES or EPERM)
    Failed,   // the directory itself could not be listed
};

// Reads descriptor 0's link, and where that tells nothing (0 closed), the
// links of fdDirFd's entries until one reads or one is refused; entries
// closed meanwhile (ENOENT) are skipped.
TableAccess ProbeLinks(int fdDirFd);

// True when pidDirFd's "stat" shows a zombie, as a thread-group leader that
// has exited while its other threads run.
bool IsZombie(int pidDirFd);

// A live thread's directory /proc/PID/task/TID (TID not pid), where the
// table of a process whose leader has exited lives on; -1 when there is none.
int OpenLiveThreadDir(int pidDirFd, int pid);

} // namespace linuxkernel
