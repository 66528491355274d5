/*
 * Holds the name the tool puts in its diagnostics and usage line.
 */
#include "frontend/program_name.h"

const char *gProgramName = "portspace";
