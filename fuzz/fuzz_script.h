// A scripted port space from fuzz input, shared by the targets that run the
// report against the scripted kernel: the attach and list results, a count
// mismatch now and then, and per name its type, counts, receive status,
// members and the result of each query.
#pragma once

#include "fuzz_check.h"
#include "test_kernel.h"

#include <fuzzer/FuzzedDataProvider.h>

inline testkernel::Script ReadScript(FuzzedDataProvider &in) {
    using testkernel::Port;
    using testkernel::Script;

    Script script;
    script.taskForPidResult = PickResult(in);
    script.namesResult = PickResult(in);
    if (in.ConsumeIntegral<uint8_t>() >= 240) {
        script.typesCountDelta = in.ConsumeIntegralInRange<int>(-3, 3);
    }
    size_t portCount = in.ConsumeIntegralInRange<size_t>(0, 48);
    for (size_t i = 0; i < portCount && in.remaining_bytes() > 0; i++) {
        Port port;
        port.name = in.ConsumeIntegral<uint32_t>();
        port.type = in.ConsumeIntegral<uint32_t>();
        for (mach_port_right_t right = 0; right < MACH_PORT_RIGHT_NUMBER; right++) {
            port.refs[right] = in.ConsumeIntegral<uint32_t>();
            port.refsResult[right] = PickResult(in);
        }
        port.statusResult = PickResult(in);
        port.status.mps_pset = in.ConsumeIntegral<uint32_t>();
        port.status.mps_seqno = in.ConsumeIntegral<uint32_t>();
        port.status.mps_mscount = in.ConsumeIntegral<uint32_t>();
        port.status.mps_qlimit = in.ConsumeIntegral<uint32_t>();
        port.status.mps_msgcount = in.ConsumeIntegral<uint32_t>();
        port.status.mps_sorights = in.ConsumeIntegral<uint32_t>();
        port.status.mps_srights = in.ConsumeIntegral<int32_t>();
        port.status.mps_pdrequest = in.ConsumeIntegral<int32_t>();
        port.status.mps_nsrequest = in.ConsumeIntegral<int32_t>();
        port.status.mps_flags = in.ConsumeIntegral<uint32_t>();
        port.membersResult = PickResult(in);
        size_t memberCount = in.ConsumeIntegralInRange<size_t>(0, 20);
        for (size_t m = 0; m < memberCount; m++) {
            port.members.push_back(in.ConsumeIntegral<uint32_t>());
        }
        // Which status fields have no number, any bits, and the question's result.
        port.unknownFields = in.ConsumeIntegral<uint32_t>();
        port.unknownResult = PickResult(in);
        script.ports.push_back(port);
    }
    return script;
}
