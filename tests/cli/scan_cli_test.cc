// tirvo_scan through the built program: fingerprints compiled by the built
// tirvo_compile in the test, expected lines worked out by hand. A situation
// reported after the byte at stream index i shows offset i + 1 however the
// stream is cut or cloned.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A folder with compiled fingerprints and inputs.
struct scan_fixture : ::testing::Test {
    temp_dir dir;

    // Compiles `text` into NAME.tfp and returns its path.
    std::string compile(const std::string &name, const std::string &text) {
        std::string path = dir.file(name + ".tfp");
        run_result r = run_program({TIRVO_COMPILE_PATH, "-q", "-l", text, "-s", path});
        EXPECT_EQ(r.status, 0) << text << r.err;
        return path;
    }

    // Writes `bytes` into NAME and returns its path.
    std::string input(const std::string &name, const std::string &bytes) {
        std::string path = dir.file(name);
        EXPECT_TRUE(write_file(path, bytes));
        return path;
    }

    run_result scan(std::vector<std::string> args, const std::string &stdin_text = "") {
        args.insert(args.begin(), TIRVO_SCAN_PATH);
        return run_program(args, stdin_text);
    }
};

std::vector<std::string> split_args(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST_F(scan_fixture, OffsetsDoNotDependOnCutsOrClones) {
    std::string fp = compile("abc", "(?I{7}).*abc");
    std::string in = input("in", "xxabcabcab");
    const std::string expected = in + ":5: situation 7\n" + in + ":8: situation 7\n";
    const char *ways[] = {
        "",
        "-b 1",
        "-b 2",
        "-b 3",
        "-b 4 --random-blocks=1",
        "-b 3 --random-blocks=99",
        "--clone-every=1",
        "--clone-every=4",
        "-b 1 --clone-every=3",
        "--random-blocks=5 --clone-every=2",
    };
    for (const char *way : ways) {
        std::vector<std::string> args = split_args(way);
        args.insert(args.end(), {"-F", fp, in});
        run_result r = scan(args);
        EXPECT_EQ(r.status, 0) << way << r.err;
        EXPECT_EQ(r.out, expected) << way;
        EXPECT_EQ(r.err, "") << way;
    }
}

TEST_F(scan_fixture, NoSituationIsStatusOneAndStandardInputIsAStream) {
    std::string fp = compile("abc", "(?I{7}).*abc");
    run_result r = scan({"-F", fp}, "xyz");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = scan({"-F", fp, "-"}, "abc");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-:3: situation 7\n");
}

TEST_F(scan_fixture, EndOfDataIsFedUnlessNoEnd) {
    // The DFA context takes \z at position 0 of the call and starts the
    // program at position 1: five bytes before it, offset 6.
    std::string fp = compile("end", "(?I{9}).*abc\\z");
    std::string in = input("in", "xxabc");
    run_result r = scan({"-F", fp, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in + ":6: situation 9\n");
    r = scan({"--no-end", "-F", fp, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(scan_fixture, GapsCountInOffsetsAndSpecialsAreSymbols) {
    std::string ab = compile("ab", "(?I{3}).*ab");
    std::string in = input("in", "xab");
    run_result r = scan({"--gap=0:10", "-F", ab, in});
    EXPECT_EQ(r.out, in + ":13: situation 3\n");
    // a gap between a and b breaks the match
    r = scan({"--gap=2:1", "-F", ab, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string am = compile("aMb", "(?I{4}).*a\\Mb");
    r = scan({"--special=2:M", "-F", am, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in + ":3: situation 4\n");
    r = scan({"-F", am, in});
    EXPECT_EQ(r.status, 1);
}

TEST_F(scan_fixture, SetPrintVarAndDport) {
    std::string fp = compile("count", ".*a(?[$hits@32 += 1])");
    std::string in = input("in", "aXaYa");
    run_result r = scan({"--set=hits@32=10", "--print-var=hits@32", "-F", fp, in});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, in + ": $hits@32 = 13\n");
    std::string port = compile("port", ".*a(?[$port@32 = $dport])");
    r = scan({"--dport=8080", "--print-var=$port@32", "-F", port, in});
    EXPECT_EQ(r.out, in + ": $port@32 = 8080\n");
    r = scan({"--print-var=nothere@8", "-F", port, in});
    EXPECT_EQ(r.err, "tirvo_scan: no shared variable $nothere@8\n");
}

TEST_F(scan_fixture, JsonLinesEscapeNames) {
    std::string fp = compile("abc", "(?I{7}).*abc");
    std::string in = input("q\"x", "abc");
    run_result r = scan({"--json", "-F", fp, in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"stream\":\"" + dir.path + "/q\\\"x\",\"offset\":3,\"situation\":7}\n");
}

TEST_F(scan_fixture, ThreadsGiveTheSameLines) {
    std::string fp = compile("abc", "(?I{7}).*abc|(?I{8}).*b.d");
    std::vector<std::string> args = {"-F", fp};
    for (int i = 0; i < 12; ++i)
        args.push_back(input("in" + std::to_string(i), std::string(i * 100, 'x') + "abcbxd"));
    auto sorted_lines = [](const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    run_result one = scan(args);
    args.insert(args.begin(), {"-j", "4"});
    run_result four = scan(args);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(four.status, 0);
    EXPECT_EQ(sorted_lines(one.out).size(), 24u);
    EXPECT_EQ(sorted_lines(one.out), sorted_lines(four.out));
}

TEST_F(scan_fixture, CaptureStreams) {
    std::string fp = compile("admin", "(?I{1001}).*GET\\ /admin/");
    std::string cap = std::string(TIRVO_SOURCE_DIR) + "/examples/http_admin.pcap";
    run_result r = scan({"--pcap", "-b", "5", "-F", fp, cap});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, cap + "[192.0.2.10.40000>192.0.2.80.80]:11: situation 1001\n");
}

TEST_F(scan_fixture, ErrorsAreStatusTwo) {
    std::string fp = compile("abc", "(?I{7}).*abc");
    std::string in = input("in", "abc");
    const std::string usage = "usage: tirvo_scan [options] -F FILE [-F FILE]... [INPUT]...\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string missing = dir.file("missing");
    const row rows[] = {
        {{in}, "tirvo_scan: no fingerprint file (-F FILE)\n" + usage},
        {{"-b", "0", "-F", fp, in}, "tirvo_scan: invalid block size (1 to 65534): 0\n" + usage},
        {{"--frobnicate", "-F", fp}, "tirvo_scan: unknown option: --frobnicate\n" + usage},
        {{"-F", missing, in},
         "tirvo_scan: cannot open fingerprint file " + missing + ": No such file or directory\n"},
        {{"-F", fp, missing},
         "tirvo_scan: cannot open " + missing + ": No such file or directory\n"},
    };
    for (const row &r : rows) {
        run_result res = scan(r.args);
        EXPECT_EQ(res.status, 2) << r.err;
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
    }
    // a file that is not a fingerprint file: the loader names it
    run_result res = scan({"-F", in, in});
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(res.err.find("could not load fingerprint file " + in + ": "), std::string::npos)
        << res.err;
    // a file that is not a capture
    res = scan({"--pcap", "-F", fp, in});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.err.rfind("tirvo_scan: cannot read capture " + in + ": ", 0), 0u) << res.err;
}

TEST_F(scan_fixture, HelpAndVersion) {
    run_result r = scan({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: tirvo_scan [options] -F FILE [-F FILE]... [INPUT]...\n", 0), 0u);
    r = scan({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tirvo_scan 0.2\n");
}

} // namespace
