/*
 * Picks the function that finds a descriptor's other ends by searching a fixed table for its kind;
 * several kinds share one rule, as Pipe and Fifo do.
 */
#include "kernel/linux/endpoint_rules.h"

namespace linuxkernel {
namespace {

struct RuleRow {
    FdKind kind;
    EndsRule rule;
};

// clang-format off
constexpr RuleRow kRules[] = {
    {FdKind::Pipe,         PipeEnds},
    {FdKind::Fifo,         PipeEnds},
    {FdKind::MessageQueue, PipeEnds},
    {FdKind::Socket,       SocketEnds},
    {FdKind::EventFd,      SameFileEnds},
    {FdKind::Epoll,        SameFileEnds},
    {FdKind::SignalFd,     SameFileEnds},
    {FdKind::TimerFd,      SameFileEnds},
    {FdKind::Inotify,      SameFileEnds},
    {FdKind::Fanotify,     SameFileEnds},
    {FdKind::PidFd,        SameFileEnds},
    {FdKind::Terminal,     TerminalEnds},
};
// clang-format on

} // namespace

EndsRule RuleOf(FdKind kind) {
    for (const RuleRow &row : kRules) {
        if (row.kind == kind) {
            return row.rule;
        }
    }
    // A kind without a row has no rule, so callers must test for null before calling the result.
    return nullptr;
}

} // namespace linuxkernel
