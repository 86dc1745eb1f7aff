/*
 * Writes a vornac_dfa to disk in the chunked big-endian file format, and prints the -D listing of
 * its count-expression instructions. vornac_store_dfa opens a temporary file beside the target,
 * then calls put_header, put_cexps, put_branch_records and put_states in that order, which is the
 * chunk order a reader meets. Each put_* stops at its first failed write and returns false, and
 * the chain of calls short-circuits. The temporary file is renamed over the target only once it is
 * complete and closed; every failure unlinks it instead. vornac_list_cexps reads the same
 * instructions and branch infos but only prints text.
 */
#include "vornac/vornac_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The magic "ZkvM", this version and FORMAT_MARK are written bare before the first chunk, with no
// tag or length of their own.
constexpr uint32_t FORMAT_VERSION = 2;
constexpr uint16_t FORMAT_MARK = 259;
// HEAD data is the id (4 bytes), the branch count (4), a zero u16 (2), the state count (2) and the
// header flags (4), 16 bytes in all, as put_header writes them.
constexpr uint32_t HEAD_LENGTH = 16;
constexpr uint32_t BINF_LENGTH = 16;
// Each state stores one u16 successor per symbol, so STAT data is two bytes per symbol.
constexpr uint32_t STAT_LENGTH = 2 * VORNAC_DFA_SYMBOLS;
// One instruction is min and max_minus_1 as two u16 (4 bytes) followed by the raw set bytes; the
// CEXP length multiplies this by the instruction count.
constexpr uint32_t CEXP_INSN_LENGTH = 4 + VORNAC_CEXP_SET_BYTES;

// The open temporary file; every put_* writes one value and reports whether
// all of its bytes went out.
struct writer {
    FILE *file;
};

bool put_bytes(writer &w, const void *data, size_t size) {
    return std::fwrite(data, 1, size, w.file) == size;
}

bool put_u16(writer &w, uint16_t value) {
    // Most significant byte first, so FORMAT_MARK 259 goes out as the bytes 0x01 0x03.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return put_bytes(w, bytes, sizeof bytes);
}

bool put_u32(writer &w, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return put_bytes(w, bytes, sizeof bytes);
}

bool put_chunk(writer &w, const char tag[4], uint32_t length) {
    return put_bytes(w, tag, 4) && put_u32(w, length);
}

// The four arrays of a mask set, word d of each in turn.
bool put_masks(writer &w, const std::array<std::vector<uint32_t>, 4> &masks, uint32_t words) {
    // Interleaved, not array after array: with two words the order is masks[0][0], masks[1][0],
    // masks[2][0], masks[3][0], then masks[0][1] and so on. A shorter array is padded with zeros,
    // so the masks take exactly 16 bytes per word.
    for (uint32_t d = 0; d < words; ++d)
        for (const std::vector<uint32_t> &array : masks)
            if (!put_u32(w, d < array.size() ? array[d] : 0))
                return false;
    return true;
}

bool put_header(writer &w, const vornac_dfa &dfa) {
    const auto branches = static_cast<uint32_t>(dfa.branches.size());
    if (!put_bytes(w, "ZkvM", 4) || !put_u32(w, FORMAT_VERSION) || !put_u16(w, FORMAT_MARK))
        return false;
    if (!put_chunk(w, "HEAD", HEAD_LENGTH) || !put_u32(w, dfa.id) || !put_u32(w, branches) ||
        !put_u16(w, 0) || !put_u16(w, static_cast<uint16_t>(dfa.states.size())) ||
        !put_u32(w, dfa.header_flags))
        return false;
    // One u32 situation identifier per branch, in branch order, hence four times the branch count.
    if (!put_chunk(w, "SIDS", 4 * branches))
        return false;
    for (const vornac_dfa_branch &branch : dfa.branches)
        if (!put_u32(w, branch.sid))
            return false;
    return true;
}

bool put_cexps(writer &w, const vornac_dfa &dfa) {
    // With no instructions the CEXP chunk is left out entirely rather than written empty.
    if (dfa.cexps.empty())
        return true;
    if (!put_chunk(w, "CEXP", CEXP_INSN_LENGTH * static_cast<uint32_t>(dfa.cexps.size())))
        return false;
    for (const vornac_cexp_insn &insn : dfa.cexps)
        if (!put_u16(w, insn.min) || !put_u16(w, insn.max_minus_1) ||
            !put_bytes(w, insn.set.data(), insn.set.size()))
            return false;
    return true;
}

bool put_branch_records(writer &w, const vornac_dfa &dfa) {
    const uint32_t n = dfa.mask_words;
    // Each record kind goes out for every branch before the next kind starts: all BVARs, then all
    // BINFs, then all bPREs, each run in branch order. A reader therefore matches the k-th record
    // of a kind to branch k.
    if (dfa.has_varexp)
        for (const vornac_dfa_branch &branch : dfa.branches)
            if (!put_chunk(w, "BVAR", 16 * n) || !put_masks(w, branch.masks, n))
                return false;
    // BINF appears when count expressions or offset conditions exist, because its four fields
    // carry both the instruction index and the offset range.
    if (!dfa.cexps.empty() || dfa.has_offset)
        for (const vornac_dfa_branch &branch : dfa.branches) {
            const vornac_branch_info &info = branch.info;
            if (!put_chunk(w, "BINF", BINF_LENGTH) || !put_u32(w, info.cexp_index) ||
                !put_u32(w, info.max_instances) || !put_u32(w, info.offset_min) ||
                !put_u32(w, info.offset_max))
                return false;
        }
    if (dfa.has_precondition)
        for (const vornac_dfa_branch &branch : dfa.branches)
            if (!put_chunk(w, "bPRE", 16 * n + 12) || !put_u32(w, branch.info.pre_offset_min) ||
                !put_u32(w, branch.info.pre_offset_max) || !put_u32(w, n) ||
                !put_masks(w, branch.pre_masks, n))
                return false;
    return true;
}

bool put_states(writer &w, const vornac_dfa &dfa) {
    for (const vornac_dfa_state &state : dfa.states) {
        if (!put_chunk(w, "STAT", STAT_LENGTH))
            return false;
        for (uint16_t next : state.next)
            if (!put_u16(w, next))
                return false;
        // NO_M is a bare zero-length marker placed after the successors of a cannot-match state.
        if (state.cannot_match && !put_chunk(w, "NO_M", 0))
            return false;
        if (!state.branches.empty()) {
            if (!put_chunk(w, "BRCH", 2 * static_cast<uint32_t>(state.branches.size())))
                return false;
            for (uint16_t branch : state.branches)
                if (!put_u16(w, branch))
                    return false;
        }
    }
    return put_u32(w, 0) && put_u32(w, 0);
}

// Opens a fresh temporary file beside `path` for writing, with the
// permissions a newly created file gets; fills `temp` with its name.
FILE *open_temporary(const char *path, std::string *temp) {
    *temp = std::string(path) + ".XXXXXX";
    // mkstemp rewrites the XXXXXX in the string's buffer in place, so `temp` ends up holding the
    // real name; the file is created with mode 0600.
    const int fd = mkstemp(temp->data());
    if (fd < 0)
        return nullptr;
    // The umask can only be read by setting it, and the second call puts it back. With umask 022
    // the file becomes 0666 & ~022 = 0644, as a plain create would give.
    const mode_t mask = umask(0);
    umask(mask);
    FILE *file = nullptr;
    if (fchmod(fd, 0666 & ~mask) == 0)
        file = fdopen(fd, "wb");
    if (!file) {
        // errno is kept across close and unlink so that the caller's vornac_file_error reports why
        // fchmod or fdopen failed, not an error from the cleanup.
        const int saved = errno;
        close(fd);
        unlink(temp->c_str());
        errno = saved;
    }
    return file;
}

// Prints the set of a counting instruction: its members after "[", or its
// non-members after "[^" when it has more than 128 members.
void list_set(FILE *out, const vornac_cexp_insn &insn) {
    int members = 0;
    for (int s = 0; s < VORNAC_DFA_SYMBOLS; ++s)
        members += (insn.set[s / 8] >> (s % 8)) & 1;
    // Lists the smaller side: a set holding all but three symbols prints just those three after
    // "[^".
    const bool negated = members > 128;
    std::fputs(negated ? "[^" : "[", out);
    for (int s = 0; s < VORNAC_DFA_SYMBOLS; ++s) {
        const bool member = (insn.set[s / 8] >> (s % 8)) & 1;
        if (member == negated)
            continue;
        // Printable ASCII except '-' (45), '\' (92) and ']' (93), which would read as bracket
        // syntax; those and every other symbol print as three-digit octal, e.g. '-' as \055 and 0
        // as \000.
        const bool plain = (s >= 32 && s <= 44) || (s >= 46 && s <= 91) || (s >= 94 && s <= 126);
        if (plain)
            std::fputc(s, out);
        else
            std::fprintf(out, "\\%03o", s);
    }
}

} // namespace

void vornac_file_error(const char *what, const char *path) {
    std::fprintf(stderr, "%s: %s: %s\n", what, path, std::strerror(errno));
}

int vornac_store_dfa(const char *path, const vornac_dfa &dfa) {
    if (dfa.states.size() > VORNAC_DFA_MAX_STATES)
        return 1;
    std::string temp;
    writer w{open_temporary(path, &temp)};
    if (!w.file) {
        vornac_file_error("open", path);
        return 1;
    }
    // Cleared so that a write failing without setting errno is not reported with a stale cause
    // left by earlier calls.
    errno = 0;
    if (!put_header(w, dfa) || !put_cexps(w, dfa) || !put_branch_records(w, dfa) ||
        !put_states(w, dfa)) {
        vornac_file_error("write", path);
        // The target is untouched; only the partial temporary file is closed and removed.
        std::fclose(w.file);
        unlink(temp.c_str());
        return 1;
    }
    // fclose flushes buffered data, so a full disk may first show up here.
    if (std::fclose(w.file) != 0) {
        vornac_file_error("close", path);
        unlink(temp.c_str());
        return 1;
    }
    // The temporary file sits in the target's folder, so rename replaces the target in one step
    // without copying between file systems.
    if (std::rename(temp.c_str(), path) != 0) {
        vornac_file_error("rename", path);
        unlink(temp.c_str());
        return 1;
    }
    return 0;
}

void vornac_list_cexps(FILE *out, const vornac_dfa &dfa) {
    if (dfa.cexps.empty())
        return;
    std::fprintf(out, "Total number of Count_Exp instructions: %d\n",
                 static_cast<int>(dfa.cexps.size()));
    for (size_t i = 0; i < dfa.cexps.size(); ++i) {
        const vornac_cexp_insn &insn = dfa.cexps[i];
        // Control instructions reuse the set bytes as data: bytes 0-1 hold a big-endian branch
        // number and bytes 2-3 an initial state.
        if (insn.min == VORNAC_CEXP_CONTROL && insn.max_minus_1 == VORNAC_CEXP_END_OF_BRANCH) {
            std::fprintf(out, "*** End of Branch %d", (insn.set[0] << 8) | insn.set[1]);
        } else if (insn.min == VORNAC_CEXP_CONTROL && insn.max_minus_1 == VORNAC_CEXP_SUB_DFA) {
            std::fprintf(out, "*** Sub-DFA processing [init state %d]",
                         (insn.set[2] << 8) | insn.set[3]);
        } else {
            list_set(out, insn);
            // max_minus_1 holds the upper bound less one, so min 2 with max_minus_1 4 prints
            // "]{2,5}"; VORNAC_CEXP_UNBOUNDED prints inf instead.
            if (insn.max_minus_1 == VORNAC_CEXP_UNBOUNDED)
                std::fprintf(out, "]{%d,inf}", insn.min);
            else
                std::fprintf(out, "]{%d,%d}", insn.min, insn.max_minus_1 + 1);
        }
        // Every branch whose cexp_index names this instruction appends its annotation to the same
        // line.
        for (size_t b = 0; b < dfa.branches.size(); ++b) {
            const vornac_branch_info &info = dfa.branches[b].info;
            if (info.cexp_index != i)
                continue;
            if (info.max_instances >= VORNAC_CONTINUOUS)
                std::fprintf(out, "[branch %d, continuous]", static_cast<int>(b));
            else
                std::fprintf(out, "[branch %d, maximum simultaneous %d]", static_cast<int>(b),
                             static_cast<int>(info.max_instances));
        }
        std::fputc('\n', out);
    }
}
