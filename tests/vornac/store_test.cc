// The old-format writer and the count-expression listing on DFA records
// built by hand: the bytes of each chunk, which chunks a DFA's flags call
// for, the refusal of too many states and the listing's forms.
#include "tests/support/temp_file.h"
#include "tests/vornac/old_format_bytes.h"
#include "vornac/vornac_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Each chunk header is the four tag bytes followed by the length as be32 writes it, eight bytes in
// all; that is the 8 counted per chunk in the file sizes below.
std::string chunk(const char *tag, uint32_t length) {
    return std::string(tag, 4) + be32(length);
}

// A state whose successors are all `fill` except those listed.
vornac_dfa_state state(uint16_t fill, std::vector<std::pair<int, uint16_t>> arcs = {},
                       std::vector<uint16_t> branches = {}, bool cannot_match = false) {
    // Value-initialized, so the branch list starts empty and cannot_match starts false unless the
    // caller sets them.
    vornac_dfa_state s{};
    s.next.fill(fill);
    // Arcs are applied after the fill, so a listed symbol overrides it; for example state(1,
    // {{'a', 0}}) goes to 1 on every symbol except 'a', which goes to 0.
    for (auto [symbol, target] : arcs)
        s.next[static_cast<size_t>(symbol)] = target;
    s.branches = std::move(branches);
    s.cannot_match = cannot_match;
    return s;
}

// The default info is the same tuple as no_cexp below. AllChunks shows its fields in the file: the
// first four in BINF, with VORNAC_NO_CEXP written as 0xffffffff, and the last two at the start of
// bPRE.
vornac_dfa_branch branch(uint32_t sid, uint32_t words = 0) {
    vornac_dfa_branch b{};
    b.sid = sid;
    b.info = {VORNAC_NO_CEXP, 0, 0, 0xffffffff, 0, 0xffffffff};
    // Each of the four mask arrays, and each of the four pre-mask arrays, gets `words` zero words,
    // matching dfa.mask_words when the test sets it.
    for (auto &array : b.masks)
        array.assign(words, 0);
    for (auto &array : b.pre_masks)
        array.assign(words, 0);
    return b;
}

// Stores into a fresh temporary directory and returns the file's bytes; a nonzero store result or
// a failed read is recorded as a test failure, and the bytes are still returned.
std::string store(const vornac_dfa &dfa) {
    temp_dir dir;
    EXPECT_EQ(vornac_store_dfa(dir.file("dfa").c_str(), dfa), 0);
    bool ok = false;
    std::string bytes = read_file(dir.file("dfa"), &ok);
    EXPECT_TRUE(ok);
    return bytes;
}

// Ten bytes in all, which is the 10 in the file sizes of StateLimit and ReplacesTheTarget.
const std::string start = std::string("ZkvM") + be32(2) + be16(259);
const std::string end_mark = be32(0) + be32(0);

// Without count expressions, masks and offsets: magic, version, 259, HEAD,
// SIDS, the states and the end mark; a state without branches and without
// the flag has only its STAT chunk.
TEST(VornacStore, PlainDfa) {
    // HEAD carries the id, the branch count in 32 bits, the state count in 16 bits and the header
    // flags; each STAT is 516 bytes, two for each of the 258 symbols.
    vornac_dfa dfa{};
    dfa.id = 0x01020304;
    dfa.branches = {branch(7)};
    // Only the second state has branches and cannot_match set, so only it is followed by NO_M and
    // a BRCH that holds its two branch indices.
    dfa.states = {state(1, {{'a', 0}}), state(1, {}, {0, 2}, true)};
    const std::string expected = start + chunk("HEAD", 16) + be32(0x01020304) + be32(1) + be16(0) +
                                 be16(2) + be32(0) + chunk("SIDS", 4) + be32(7) +
                                 chunk("STAT", 516) + stat_data(1, {{'a', 0}}) +
                                 chunk("STAT", 516) + stat_data(1) + chunk("NO_M", 0) +
                                 chunk("BRCH", 4) + be16(0) + be16(2) + end_mark;
    EXPECT_EQ(store(dfa), expected);
}

// Every optional chunk: CEXP, BVAR per branch with the four arrays
// interleaved word by word, BINF per branch, bPRE per branch; header flags.
TEST(VornacStore, AllChunks) {
    vornac_dfa dfa{};
    dfa.id = 9;
    dfa.mask_words = 2;
    dfa.has_varexp = true;
    dfa.has_precondition = true;
    dfa.header_flags = 3;
    // BVAR interleaves the arrays word by word: masks {1,2},{3,4},{5,6},{7,8} are written as
    // 1,3,5,7,2,4,6,8, giving 2 words × 4 arrays × 4 bytes = 32. bPRE adds the two info fields and
    // mask_words first, so it is 44.
    dfa.branches = {branch(0x10, 2), branch(0, 2)};
    dfa.branches[0].masks = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    dfa.branches[0].pre_masks = {{{9, 10}, {11, 12}, {13, 14}, {15, 16}}};
    dfa.branches[0].info = {0, 3, 10, 20, 30, 40};
    vornac_cexp_insn counting{2, 4, {}};
    counting.set[12] = 0x02; // symbol 97, `a`
    counting.set[32] = 0x02; // symbol 257
    vornac_cexp_insn end{0xffff, 0, {}};
    end.set[1] = 1;
    dfa.cexps = {counting, end};
    dfa.states = {state(0, {}, {1})};

    // Each set is 33 bytes, 264 bits for the 258 symbols, and each instruction is 2 + 2 + 33 = 37
    // bytes, so two instructions make CEXP 74.
    const std::string set_a = std::string(12, '\0') + '\x02' + std::string(19, '\0') + '\x02';
    const std::string set_end = std::string(1, '\0') + '\x01' + std::string(31, '\0');
    const std::string expected =
        start + chunk("HEAD", 16) + be32(9) + be32(2) + be16(0) + be16(1) + be32(3) +
        chunk("SIDS", 8) + be32(0x10) + be32(0) + chunk("CEXP", 74) + be16(2) + be16(4) + set_a +
        be16(0xffff) + be16(0) + set_end + chunk("BVAR", 32) + be32(1) + be32(3) + be32(5) +
        be32(7) + be32(2) + be32(4) + be32(6) + be32(8) + chunk("BVAR", 32) +
        std::string(32, '\0') + chunk("BINF", 16) + be32(0) + be32(3) + be32(10) + be32(20) +
        chunk("BINF", 16) + be32(0xffffffff) + be32(0) + be32(0) + be32(0xffffffff) +
        chunk("bPRE", 44) + be32(30) + be32(40) + be32(2) + be32(9) + be32(11) + be32(13) +
        be32(15) + be32(10) + be32(12) + be32(14) + be32(16) + chunk("bPRE", 44) + be32(0) +
        be32(0xffffffff) + be32(2) + std::string(32, '\0') + chunk("STAT", 516) + stat_data(0) +
        chunk("BRCH", 2) + be16(1) + end_mark;
    EXPECT_EQ(store(dfa), expected);
}

// An offset condition alone calls for BINF, without CEXP or masks.
TEST(VornacStore, OffsetConditionAloneGivesBinf) {
    vornac_dfa dfa{};
    dfa.has_offset = true;
    dfa.branches = {branch(0)};
    // offset_max is the fourth BINF field, which is why the 9 appears last in the expected BINF.
    dfa.branches[0].info.offset_max = 9;
    dfa.states = {state(0)};
    const std::string expected = start + chunk("HEAD", 16) + be32(0) + be32(1) + be16(0) + be16(1) +
                                 be32(0) + chunk("SIDS", 4) + be32(0) + chunk("BINF", 16) +
                                 be32(0xffffffff) + be32(0) + be32(0) + be32(9) +
                                 chunk("STAT", 516) + stat_data(0) + end_mark;
    EXPECT_EQ(store(dfa), expected);
}

// 65535 states are stored; one more is refused before anything is opened,
// without a message.
TEST(VornacStore, StateLimit) {
    temp_dir dir;
    vornac_dfa dfa{};
    // The state count is a 16-bit field in HEAD, and 65535 is its largest value. The size is 10
    // for the start, 24 for HEAD, 8 for an empty SIDS, 524 per state and 8 for the end mark.
    dfa.states.assign(65535, state(0));
    EXPECT_EQ(vornac_store_dfa(dir.file("fits").c_str(), dfa), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.file("fits")),
              10u + 24u + 8u + 65535u * (8u + 516u) + 8u);

    dfa.states.push_back(state(0));
    testing::internal::CaptureStderr();
    // Expects a result of 1, nothing written to standard error, and a directory that still holds
    // only "fits".
    EXPECT_EQ(vornac_store_dfa(dir.file("refused").c_str(), dfa), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// A store replaces an earlier file whole and leaves no temporary file.
TEST(VornacStore, ReplacesTheTarget) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("dfa"), std::string(5000, 'x')));
    vornac_dfa dfa{};
    dfa.states = {state(0)};
    ASSERT_EQ(vornac_store_dfa(dir.file("dfa").c_str(), dfa), 0);
    // 10 + 24 + 8 + 524 + 8 = 574 bytes; the shorter size shows that none of the earlier 5000
    // bytes remain.
    EXPECT_EQ(std::filesystem::file_size(dir.file("dfa")), 10u + 24u + 8u + 524u + 8u);
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

struct listing_case {
    const char *name;
    std::vector<vornac_cexp_insn> cexps;
    std::vector<vornac_branch_info> infos;
    std::string expected;
};

std::ostream &operator<<(std::ostream &os, const listing_case &c) {
    return os << c.name;
}

// Symbol s is bit s % 8 of byte s / 8, lowest bit first; 'b' (98) is bit 2 of byte 12. With negate
// set, every listed symbol among the 258 is left out and every other symbol is set.
vornac_cexp_insn counting(uint16_t min, uint16_t max_minus_1, std::vector<int> symbols,
                          bool negate = false) {
    vornac_cexp_insn insn{min, max_minus_1, {}};
    for (int s = 0; s < 258; ++s) {
        bool in = false;
        for (int m : symbols)
            in |= m == s;
        if (in != negate)
            insn.set[static_cast<size_t>(s / 8)] |= static_cast<uint8_t>(1 << (s % 8));
    }
    return insn;
}

// A first field of 0xffff marks a control instruction. The value is stored high byte first at
// set[byte] and set[byte + 1]; control(1, 2, 258) lists as a sub-DFA with init state 258.
vornac_cexp_insn control(uint16_t kind, int byte, uint16_t value) {
    vornac_cexp_insn insn{0xffff, kind, {}};
    insn.set[static_cast<size_t>(byte)] = static_cast<uint8_t>(value >> 8);
    insn.set[static_cast<size_t>(byte) + 1] = static_cast<uint8_t>(value);
    return insn;
}

// With no_cexp, the listing adds no branch tag after any instruction.
constexpr vornac_branch_info no_cexp{VORNAC_NO_CEXP, 0, 0, 0xffffffff, 0, 0xffffffff};

class VornacListing : public testing::TestWithParam<listing_case> {};

TEST_P(VornacListing, Text) {
    vornac_dfa dfa{};
    dfa.cexps = GetParam().cexps;
    // Each info gives one branch. Its first field is the index of the instruction that the
    // branch's tag follows, and a second field of 32 prints as "continuous"; other values print as
    // "maximum simultaneous n".
    for (const vornac_branch_info &info : GetParam().infos) {
        vornac_dfa_branch b{};
        b.info = info;
        dfa.branches.push_back(b);
    }
    char *buffer = nullptr;
    size_t size = 0;
    // POSIX memory stream. buffer and size are read only after fclose, once the final contents and
    // length are in place.
    FILE *out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    vornac_list_cexps(out, dfa);
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text, GetParam().expected);
}

// Each case is named by its name field. Maxima print as max_minus_1 + 1, and 0xffff prints as inf:
// counting(1, 1, ...) lists {1,2}.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornacListing,
    testing::Values(
        listing_case{"NoInstructions", {}, {no_cexp}, ""},
        // Symbols 45, 92, 93, 256 and 257 and those below 32 are octal.
        listing_case{
            "EscapedMembers",
            {counting(2, 0xffff, {0, ' ', ',', '-', '.', '[', '\\', ']', '^', '~', 127, 256, 257})},
            {no_cexp},
            "Total number of Count_Exp instructions: 1\n"
            "[\\000 ,\\055.[\\134\\135^~\\177\\400\\401]{2,inf}\n"},
        // 256 members of 258: the two others follow "[^".
        listing_case{"NegatedWhenMoreThanHalf",
                     {counting(0, 0, {'b', 257}, true), control(0, 0, 0)},
                     {{0, 32, 0, 0xffffffff, 0, 0xffffffff}},
                     "Total number of Count_Exp instructions: 2\n"
                     "[^b\\401]{0,1}[branch 0, continuous]\n"
                     "*** End of Branch 0\n"},
        listing_case{
            "ControlInstructions",
            {counting(1, 1, {'x'}), control(0, 0, 0), control(1, 2, 258), control(0, 0, 257)},
            {{0, 31, 0, 0xffffffff, 0, 0xffffffff}, {2, 5, 0, 0xffffffff, 0, 0xffffffff}},
            "Total number of Count_Exp instructions: 4\n"
            "[x]{1,2}[branch 0, maximum simultaneous 31]\n"
            "*** End of Branch 0\n"
            "*** Sub-DFA processing [init state 258][branch 1, maximum simultaneous 5]\n"
            "*** End of Branch 257\n"}),
    [](const testing::TestParamInfo<listing_case> &info) { return std::string(info.param.name); });

} // namespace
