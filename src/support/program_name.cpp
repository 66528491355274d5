/*
 * Gives the program name its default, portspace, until something reassigns it.
 */
#include "support/program_name.h"

const char *gProgramName = "portspace";
