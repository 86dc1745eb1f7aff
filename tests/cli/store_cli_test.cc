// The fingerprint file writer through the built tirvo_compile: files that
// cannot be created or written end the compile with status 5 and their
// message (never an abort), and --progress reports the average size of the
// state records written.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(StoreCli, MissingDirectoryIsAnOutputError) {
    temp_dir dir;
    const std::string path = dir.file("missing/fp.out");
    const run_result r = run_program({TIRVO_COMPILE_PATH, "-s", path, "-l", "(?I{5})a"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "could not open " + path +
                         " for writing: No such file or directory\n"
                         "error in fingerprint compiling: 5\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The load limits a written file is checked against are options: "(?I{5})a"
// holds 3 DFA states, so --max-states=3 writes it, 2 fails with 5, names the
// limit and leaves the older file in place; 0 is no limit.
TEST(StoreCli, LoadLimitOptionsDecideWhetherTheFileIsWritten) {
    temp_dir dir;
    const std::string path = dir.file("fp.out");
    ASSERT_EQ(
        run_program({TIRVO_COMPILE_PATH, "-s", path, "--max-states=3", "-l", "(?I{5})a"}).status,
        0);
    const auto size = std::filesystem::file_size(path);
    const run_result r =
        run_program({TIRVO_COMPILE_PATH, "-s", path, "--max-states=2", "-l", "(?I{5})ab"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, path +
                         " holds 4 DFA states, 2 more than the load limit of 2 "
                         "(max_total_states), so no host could load it with that limit; the file "
                         "is not written: lower --group-budget or split the fingerprint, or "
                         "raise the limit with --max-states=N here and in every host that loads "
                         "the file (tirvo_load_set_limits, tirvo_scan --max-states=N)\n"
                         "error in fingerprint compiling: 5\n");
    EXPECT_EQ(std::filesystem::file_size(path), size);
    const run_result zero =
        run_program({TIRVO_COMPILE_PATH, "-s", path, "--max-states=0", "-l", "(?I{5})a"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_TRUE(zero.err.starts_with(
        "invalid load limit (1 to 18446744073709551615): 0\nusage: tirvo_compile"))
        << zero.err;
}

// "-" is the standard output, as for every output file: the gzip stream goes
// there and no file named "-" is made.
TEST(StoreCli, DashWritesTheStandardOutput) {
    temp_dir dir;
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path);
    const run_result r = run_program({TIRVO_COMPILE_PATH, "-s", "-", "-l", "(?I{5})a"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 2), "\x1f\x8b");
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
}

// A small file stays in the compressor's buffer until the close, which then
// fails to write it: zlib reports the failed file operation as Z_ERRNO (-1),
// and the message names the file and the system's reason.
TEST(StoreCli, FullDeviceFailsAtTheClose) {
    const run_result r = run_program({TIRVO_COMPILE_PATH, "-s", "/dev/full", "-l", "(?I{5})a"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error while flushing and closing compressed file: -1 (/dev/full: No space "
                     "left on device)\n"
                     "error in fingerprint compiling: 5\n");
}

// A fingerprint whose file does not fit the compressor's buffer: three
// thousand situations with scattered ids.
std::string scattered_situations() {
    std::string text;
    uint32_t sid = 12345;
    for (int i = 0; i < 3000; ++i) {
        sid = sid * 1103515245u + 12345u;
        text += (i ? "|(?I{" : "(?I{") + std::to_string(sid) + "})x";
    }
    return text;
}

// The names in `dir`, to see that a failed write left nothing behind.
std::vector<std::string> names_in(const temp_dir &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails half-way through a regular file (here the file-size
// limit, with its signal ignored so that the write returns EFBIG) leaves no
// partly written file: the file is written under a temporary name and
// renamed only after a successful close, so an older file of that name
// stays as it was.
TEST(StoreCli, FailedWriteLeavesNoFileBehind) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("fp.txt"), scattered_situations()));
    ASSERT_TRUE(write_file(dir.file("old.out"), "older file"));
    for (const char *name : {"fp.out", "old.out"}) {
        SCOPED_TRACE(name);
        const std::string command = std::string("trap '' XFSZ; ulimit -f 8; exec '") +
                                    TIRVO_COMPILE_PATH + "' -q -s '" + dir.file(name) + "' -f '" +
                                    dir.file("fp.txt") + "'";
        const run_result r = run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(r.status, 5);
        // The message names the file the user asked for, not the
        // temporary one.
        EXPECT_EQ(r.err, "File write failed: " + dir.file(name) +
                             " (errno: File too large)\n"
                             "error in fingerprint compiling: 5\n");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"fp.txt", "old.out"}));
    }
    EXPECT_EQ(read_file(dir.file("old.out")), "older file");
}

// A successful write replaces an older file and keeps its permissions; no
// temporary file stays.
TEST(StoreCli, SuccessReplacesTheOlderFile) {
    temp_dir dir;
    const std::string path = dir.file("fp.out");
    ASSERT_TRUE(write_file(path, "older file"));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    const run_result r = run_program({TIRVO_COMPILE_PATH, "-s", path, "-l", "(?I{5})a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path).substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"fp.out"});
}

// Three thousand situations with scattered ids do not compress into the
// compressor's buffer, so a write fails while the records are handed over;
// the writing stops there and the close adds no second message.
TEST(StoreCli, FullDeviceFailsWhileWriting) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("fp.txt"), scattered_situations()));
    const run_result r =
        run_program({TIRVO_COMPILE_PATH, "-q", "-s", "/dev/full", "-f", dir.file("fp.txt")});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File write failed: /dev/full (errno: No space left on device)\n"
                     "error in fingerprint compiling: 5\n");
}

// The sizes of the state records, worked out from the field table:
// - the empty fingerprint: one record of 5 + 3 (13024 = 0) + 4 (13044 = 2)
//   + 4 (13033 true) + 3 (13032 = 0) + 3 (empty 13038) = 22 bytes;
// - "(?I{5})a": three states with 260-byte vectors (3 header bytes, 2
//   length bytes): 5 + 3 + 4 + 3 + 3 + 265 = 283 for state 0, 285 for the
//   cannot-match state 1 (id 1 and true take a byte more each), and 288 for
//   state 2 (id 2, one program id: 13032 = 1 and 13010 = 0); 856 / 3.
struct average_case {
    const char *name;
    const char *fingerprint;
    std::string tail; // the end of the standard output
    std::string err;  // the standard error
};

class StoreCliAverage : public testing::TestWithParam<average_case> {};

TEST_P(StoreCliAverage, IsTheStateRecordBytesPerState) {
    temp_dir dir;
    const run_result r = run_program(
        {TIRVO_COMPILE_PATH, "--progress", "-s", dir.file("fp.out"), "-l", GetParam().fingerprint});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_TRUE(ends_with(r.out, GetParam().tail)) << r.out;
}

const average_case average_cases[] = {
    {"OneEmptyState", "", "Total DFA states: 1\nAverage uncompressed state record size: 22.0\n",
     "<cmdline arg>:1-1,1-1: warning: the fingerprint reports no situation (no branch ends after a "
     "situation marker (?I{n}) and no sid() is called), so a match is never seen; the file is "
     "written all the same\n"},
    {"ThreeStates", "(?I{5})a",
     "Total DFA states: 3\nAverage uncompressed state record size: 285.3\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Fingerprints, StoreCliAverage, testing::ValuesIn(average_cases),
                         [](const testing::TestParamInfo<average_case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
