/*
 * Keeps the link texts of a listing in one shared string, with an offset and a length in each
 * entry. A text that ends in the entry's inode and a bracket is cut before the inode, so that
 * entries of one kind can share a prefix. Reading and comparing put the ending back from the
 * entry's inode, through the same formatter that decided the cut.
 */
#include "kernel/linux/target/link_text.h"

#include "kernel/linux/target/kind_table.h"

#include <charconv>

namespace linuxkernel {
namespace {

// The inode in decimal and the closing bracket, as the kernel ends a pipe's
// or socket's link text; returns the length.
size_t FormatInodeEnd(uint64_t inode, char (&buffer)[24]) {
    // A 64-bit inode has at most 20 digits, so the buffer holds them and the bracket, and the
    // conversion cannot fail.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, inode);
    *end = ']';
    return static_cast<size_t>(end + 1 - buffer);
}

// The part of text to keep: for a text that is the prefix, the inode in
// decimal and "]", only the prefix.
std::string_view KeptPart(std::string_view inodePrefix, std::string_view text, uint64_t inode,
                          bool *stopsBeforeInode) {
    *stopsBeforeInode = false;
    if (inodePrefix.empty() || inode == 0 || !text.starts_with(inodePrefix)) {
        return text;
    }
    char end[24];
    size_t length = FormatInodeEnd(inode, end);
    // Cut only where the inode rebuilds the ending exactly: with inode 123, "pipe:[123]" keeps the
    // six characters "pipe:["; another ending is kept whole.
    if (text.substr(inodePrefix.size()) != std::string_view(end, length)) {
        return text;
    }
    *stopsBeforeInode = true;
    return text.substr(0, inodePrefix.size());
}

} // namespace

void KeepLinkText(LinkTextStore *store, std::string_view inodePrefix, std::string_view text,
                  PortEntry *entry, Snapshot *snapshot) {
    std::string_view kept = KeptPart(inodePrefix, text, entry->inode, &entry->textStopsBeforeInode);
    entry->textLength = static_cast<uint16_t>(kept.size());
    size_t kind = entry->kind;
    // Only the kind's last text is compared, so alternating texts are stored again. The entry's
    // kind and inode must be set by now.
    if (store->hasLastText[kind]) {
        auto [offset, length] = store->lastText[kind];
        if (std::string_view(snapshot->linkTexts).substr(offset, length) == kept) {
            entry->textOffset = offset;
            return;
        }
    }
    entry->textOffset = static_cast<uint32_t>(snapshot->linkTexts.size());
    snapshot->linkTexts.append(kept);
    store->lastText[kind] = {entry->textOffset, entry->textLength};
    store->hasLastText[kind] = true;
}

// The view holds only until linkTexts next changes.
std::string_view KeptText(const Snapshot &snapshot, const PortEntry &entry) {
    return std::string_view(snapshot.linkTexts).substr(entry.textOffset, entry.textLength);
}

std::string LinkText(const Snapshot &snapshot, const PortEntry &entry) {
    std::string text(KeptText(snapshot, entry));
    if (entry.textStopsBeforeInode) {
        char end[24];
        text.append(end, FormatInodeEnd(entry.inode, end));
    }
    return text;
}

bool HasLinkText(const Snapshot &snapshot, const PortEntry &entry, std::string_view text) {
    std::string_view kept = KeptText(snapshot, entry);
    if (!entry.textStopsBeforeInode) {
        return text == kept;
    }
    char end[24];
    size_t length = FormatInodeEnd(entry.inode, end);
    // Compared in two pieces, so that no string is built.
    return text.size() == kept.size() + length && text.starts_with(kept) &&
           text.substr(kept.size()) == std::string_view(end, length);
}

} // namespace linuxkernel
