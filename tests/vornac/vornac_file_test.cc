// Files the built vornac program writes for small fingerprints, compared
// chunk by chunk with descriptions worked out by hand from the builder's
// rules (states numbered breadth-first from state 0, symbols in order, the
// dead state shared), and the current loader's refusal of such a file.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"
#include "tests/vornac/old_format_bytes.h"

#include <tirvo/tirvo.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string head(uint32_t id, uint32_t branches, uint32_t states) {
    return be32(id) + be32(branches) + be16(0) + be16(states) + be32(0);
}

// A 33-byte set of the symbols listed.
std::string set_of(std::vector<int> symbols) {
    std::string set(33, '\0');
    for (int s : symbols)
        set[static_cast<size_t>(s / 8)] |= static_cast<char>(1 << (s % 8));
    return set;
}

struct chunk {
    std::string tag;
    std::string data;
    bool operator==(const chunk &) const = default;
};

std::ostream &operator<<(std::ostream &os, const chunk &c) {
    return os << c.tag << "[" << c.data.size() << "]";
}

// Splits a file into its chunks after the 10-byte start, checking the
// start, the lengths and the end mark.
std::vector<chunk> chunks_of(const std::string &file) {
    std::vector<chunk> out;
    EXPECT_EQ(file.substr(0, 10), std::string("ZkvM") + be32(2) + be16(259));
    size_t pos = 10;
    while (pos + 8 <= file.size()) {
        const std::string tag = file.substr(pos, 4);
        const auto *l = reinterpret_cast<const unsigned char *>(file.data() + pos + 4);
        const size_t length = (size_t{l[0]} << 24) | (size_t{l[1]} << 16) | (l[2] << 8) | l[3];
        pos += 8;
        if (tag == std::string(4, '\0') && length == 0)
            break;
        EXPECT_LE(pos + length, file.size()) << tag;
        out.push_back({tag, file.substr(pos, length)});
        pos += length;
    }
    EXPECT_EQ(pos, file.size()) << "the end mark closes the file";
    return out;
}

struct file_case {
    const char *name;
    std::vector<std::string> args; // besides -s
    std::vector<chunk> chunks;
};

std::ostream &operator<<(std::ostream &os, const file_case &c) {
    return os << c.name;
}

class VornacFile : public testing::TestWithParam<file_case> {};

TEST_P(VornacFile, Chunks) {
    temp_dir dir;
    std::vector<std::string> args{VORNAC_PATH, "-s", dir.file("dfa")};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const run_result r = run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    bool ok = false;
    const std::string file = read_file(dir.file("dfa"), &ok);
    ASSERT_TRUE(ok);
    const std::vector<chunk> got = chunks_of(file);
    const std::vector<chunk> &want = GetParam().chunks;
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        ASSERT_LT(i, got.size()) << "missing " << want[i];
        ASSERT_LT(i, want.size()) << "extra " << got[i];
        EXPECT_EQ(got[i], want[i]) << "chunk " << i;
    }
}

const chunk no_m{"NO_M", ""};
chunk brch(uint16_t branch) {
    return {"BRCH", be16(branch)};
}
const std::string all_offsets = be32(0) + be32(0xffffffff);

INSTANTIATE_TEST_SUITE_P(
    Cases, VornacFile,
    testing::Values(
        // State 1 is the dead state: the successor of 0 on symbol 0.
        file_case{"Plain",
                  {"-l", "ab", "-i", "9", "3"},
                  {{"HEAD", head(9, 1, 4)},
                   {"SIDS", be32(3)},
                   {"STAT", stat_data(1, {{'a', 2}})},
                   {"STAT", stat_data(1)},
                   no_m,
                   {"STAT", stat_data(1, {{'b', 3}})},
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(0)}},
        file_case{"EmptyFingerprint",
                  {"-l", ""},
                  {{"HEAD", head(0, 0, 1)}, {"SIDS", ""}, {"STAT", stat_data(0)}, no_m}},
        // The second branch names its own situation; the fourth identifier
        // has no branch.
        file_case{"Situations",
                  {"-l", "a|(?I{0x10})b|c", "-i", "1", "5", "6", "7", "8"},
                  {{"HEAD", head(1, 3, 5)},
                   {"SIDS", be32(5) + be32(16) + be32(7)},
                   {"STAT", stat_data(1, {{'a', 2}, {'b', 3}, {'c', 4}})},
                   {"STAT", stat_data(1)},
                   no_m,
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(0),
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(1),
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(2)}},
        // Two branches ending together are both listed; after a second `a`
        // only the loop of the first is left (state 4).
        file_case{"BranchesEndingTogether",
                  {"-l", "a+|[ab]"},
                  {{"HEAD", head(0, 2, 5)},
                   {"SIDS", be32(0) + be32(0)},
                   {"STAT", stat_data(1, {{'a', 2}, {'b', 3}})},
                   {"STAT", stat_data(1)},
                   no_m,
                   {"STAT", stat_data(1, {{'a', 4}})},
                   {"BRCH", be16(0) + be16(1)},
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(1),
                   {"STAT", stat_data(1, {{'a', 4}})},
                   brch(0)}},
        // A body that is not one counted set becomes a sub-DFA after the
        // main states; its initial state goes into bytes 2-3.
        file_case{
            "SubDfa",
            {"-l", "a(?>bc)"},
            {{"HEAD", head(0, 1, 6)},
             {"SIDS", be32(0)},
             {"CEXP", be16(0xffff) + be16(1) + std::string(2, '\0') + be16(3) +
                          std::string(29, '\0') + be16(0xffff) + be16(0) + std::string(33, '\0')},
             {"BINF", be32(0) + be32(1) + all_offsets},
             {"STAT", stat_data(1, {{'a', 2}})},
             {"STAT", stat_data(1)},
             no_m,
             {"STAT", stat_data(1)},
             no_m,
             brch(0),
             {"STAT", stat_data(1, {{'b', 4}})},
             {"STAT", stat_data(1, {{'c', 5}})},
             {"STAT", stat_data(1)},
             no_m,
             brch(0)}},
        // One counted set: a counting instruction; `*` makes the branch
        // continuous; the count expression's own expression is the
        // precondition (x is variable 16, so one mask word).
        file_case{
            "CountingInstructionAndPrecondition",
            {"-l", "a(?>(?{x==1})*[b-c]{2,3})"},
            {{"HEAD", head(0, 1, 3)},
             {"SIDS", be32(0)},
             {"CEXP", be16(2) + be16(2) + set_of({'b', 'c'}) + be16(0xffff) + be16(0) +
                          std::string(33, '\0')},
             {"BINF", be32(0) + be32(0xffffffff) + all_offsets},
             {"bPRE", all_offsets + be32(1) + be32(0x10000) + be32(0x10000) + be32(0) + be32(0)},
             {"STAT", stat_data(1, {{'a', 2}})},
             {"STAT", stat_data(1)},
             no_m,
             {"STAT", stat_data(1)},
             no_m,
             brch(0)}},
        file_case{"VariableMasks",
                  {"-l", "a(?{x==1->y=1})"},
                  {{"HEAD", head(0, 1, 3)},
                   {"SIDS", be32(0)},
                   {"BVAR", be32(0x10000) + be32(0x10000) + be32(0x20000) + be32(0)},
                   {"STAT", stat_data(1, {{'a', 2}})},
                   {"STAT", stat_data(1)},
                   no_m,
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(0)}},
        // `$offset < 10` narrows the interval to [0, 9]; only "ignore" is
        // numbered, so the masks have one word, all clear.
        file_case{"OffsetCondition",
                  {"-l", "a(?{$offset<10})"},
                  {{"HEAD", head(0, 1, 3)},
                   {"SIDS", be32(0)},
                   {"BVAR", std::string(16, '\0')},
                   {"BINF", be32(0xffffffff) + be32(0) + be32(0) + be32(9)},
                   {"STAT", stat_data(1, {{'a', 2}})},
                   {"STAT", stat_data(1)},
                   no_m,
                   {"STAT", stat_data(1)},
                   no_m,
                   brch(0)}}),
    [](const testing::TestParamInfo<file_case> &info) { return std::string(info.param.name); });

// The current loader recognises a file vornac wrote and refuses it with
// code 14.
TEST(VornacFileLoad, CurrentLoaderRefusesIt) {
    temp_dir dir;
    const run_result r = run_program({VORNAC_PATH, "-s", dir.file("old"), "-l", "ab|c"});
    ASSERT_EQ(r.status, 0) << r.err;
    tirvo_fingerprint *fp = nullptr;
    EXPECT_EQ(tirvo_load_fingerprint_file(dir.file("old").c_str(), &fp), 14);
    EXPECT_EQ(fp, nullptr);
}

} // namespace
