// Building sock_diag answers byte by byte, for the decoders' tests.
#pragma once

#include <cstdint>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <vector>

namespace linuxkerneltest {

using Bytes = std::vector<unsigned char>;

template <typename T> void Append(Bytes *out, const T &value) {
    const auto *raw = reinterpret_cast<const unsigned char *>(&value);
    out->insert(out->end(), raw, raw + sizeof value);
}

inline void Pad(Bytes *out) {
    out->resize(NLMSG_ALIGN(out->size()));
}

// Appends one netlink message; the payload is padded as the kernel pads it.
inline void AppendMessage(Bytes *out, uint16_t type, const Bytes &payload) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + payload.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_MULTI;
    Append(out, header);
    out->insert(out->end(), payload.begin(), payload.end());
    Pad(out);
}

inline void AppendAttribute(Bytes *payload, uint16_t type, const Bytes &data) {
    rtattr attribute{};
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
    attribute.rta_type = type;
    Append(payload, attribute);
    payload->insert(payload->end(), data.begin(), data.end());
    payload->resize(RTA_ALIGN(payload->size()));
}

} // namespace linuxkerneltest
