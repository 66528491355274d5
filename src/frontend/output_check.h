#pragma once

// Flushes standard output and reports whether everything written reached it;
// on failure writes one diagnostic naming the reason. Returns 0 or 1.
int CheckStandardOutput();
