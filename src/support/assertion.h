// Internal consistency checks. Always compiled in: NDEBUG does not remove them,
// because a kernel that breaks a release contract must stop the tool, not let
// it report success.
#pragma once

[[noreturn]] void ReportFailedAssertion(const char *file, unsigned int line, const char *condition);

#define PS_ASSERT(condition)                                                                       \
    ((condition) ? static_cast<void>(0) : ReportFailedAssertion(__FILE__, __LINE__, #condition))
