#pragma once

// The name at the start of every diagnostic; set once, first thing in main.
extern const char *gProgramName;
