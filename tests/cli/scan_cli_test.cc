// tirvo_scan through the built program: fingerprints compiled by the built
// tirvo_compile in the test, expected lines worked out by hand. A situation
// reported after the byte at stream index i shows offset i + 1 however the
// stream is cut or cloned.
#include "tests/scan/capture_maker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A folder with compiled fingerprints and inputs.
struct scan_fixture : ::testing::Test {
    temp_dir dir;

    // Compiles `text` into NAME.tfp (with the compiler options `options`)
    // and returns its path.
    std::string compile(const std::string &name, const std::string &text,
                        std::vector<std::string> options = {}) {
        std::string path = dir.file(name + ".tfp");
        options.insert(options.begin(), {TIRVO_COMPILE_PATH, "-q", "-l", text, "-s", path});
        run_result r = run_program(options);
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

// The lines of `text`, sorted: threads write whole streams in any order.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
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

// Bounded gaps that start again while they run, compiled with counting sets
// and without: the same lines. Expectations worked out by hand (offsets
// count bytes; the situation is reported after the B or Y that ends a gap).
TEST_F(scan_fixture, CountedGapsReportTheSameWithAndWithoutCountingSets) {
    struct gap_case {
        const char *fingerprint;
        const char *input;
        std::vector<std::string> specials; // --special / --gap options
        const char *lines;                 // with "IN" for the input's path
    };
    const gap_case cases[] = {
        // Every A opens a window of up to 3 bytes before a B; the second A
        // restarts it.
        {"(?I{1}).*A.{0,3}B", "AxxxxBAxAxxB", {}, "IN:12: situation 1\n"},
        {"(?I{1}).*A.{0,3}B", "AxxxBAB", {}, "IN:5: situation 1\nIN:7: situation 1\n"},
        // Exactly two bytes between X and Y: both X count, each to its Y.
        {"(?I{2}).*X.{2}Y", "XXaYY", {}, "IN:4: situation 2\nIN:5: situation 2\n"},
        // Two to three bytes: the A at 0 ends at 3 and 4, the A at 2 at 5
        // and 6; B at 4 and 6.
        {"(?I{3}).*A.{2,3}B", "AxAxBxB", {}, "IN:5: situation 3\nIN:7: situation 3\n"},
        // At least four bytes between: only the first A is far enough.
        {"(?I{4}).*A.{4,}B", "AAAxxB", {}, "IN:6: situation 4\n"},
        // A line break inside the gap kills it.
        {"(?I{5}).*A[^\\n]{0,5}B", "Ax\nxB", {}, ""},
        // An assertion symbol inside a counted run is no symbol of it: the
        // b's around the two \@ make five.
        {"(?I{6}).*[ac\\@]b{5}[a\\m]",
         "abbbbbadca",
         {"--special=2:@", "--special=4:@"},
         "IN:7: situation 6\n"},
    };
    for (const gap_case &c : cases) {
        const std::string in = input("in", c.input);
        std::string want = c.lines;
        for (std::size_t at; (at = want.find("IN")) != std::string::npos;)
            want.replace(at, 2, in);
        for (const char *option : {"", "--no-counting-sets"}) {
            SCOPED_TRACE(std::string(c.fingerprint) + " " + option);
            std::vector<std::string> options;
            if (*option)
                options.push_back(option);
            const std::string fp = compile("gap", c.fingerprint, options);
            for (const char *block : {"1", "3", "65534"}) {
                std::vector<std::string> args = c.specials;
                args.insert(args.end(), {"-b", block, "-F", fp, in});
                const run_result r = scan(args);
                EXPECT_EQ(r.out, want) << "block " << block << r.err;
            }
        }
    }
}

// Groups of one character set, repeated, whose copies would multiply the
// superstates: counted like the set (worked out by hand; a window of 20
// bytes after every A).
TEST_F(scan_fixture, RepeatedGroupsOfOneSetAreCounted) {
    const std::string fp = compile("group", "(?I{8}).*A(.){0,20}B");
    const std::string x20(20, 'x');
    struct group_case {
        std::string input;
        const char *lines;
    } cases[] = {
        {"A" + x20 + "B", "IN:22: situation 8\n"},
        {"A" + x20 + "xB", ""},
        {"A" + x20 + "AB", "IN:23: situation 8\n"},
        {"AA" + x20 + "B", "IN:23: situation 8\n"},
    };
    for (const group_case &c : cases) {
        const std::string in = input("in", c.input);
        std::string want = c.lines;
        if (const std::size_t at = want.find("IN"); at != std::string::npos)
            want.replace(at, 2, in);
        for (const char *block : {"1", "7", "65534"}) {
            const run_result r = scan({"-b", block, "-F", fp, in});
            EXPECT_EQ(r.out, want) << c.input << " block " << block << r.err;
        }
    }
}

// Branches split into automata report what one automaton reports; at one
// position the automata report one after the other. The three branches all
// end at the b of "xab". One automaton reports them in text order (3, 2, 1);
// with a budget of 7 superstates (one automaton of all three needs 8) the
// branches that weigh nothing (.*ab, .*b) share the first automaton and the
// one with a .* in its middle gets the second: 3 and 1, then 2.
TEST_F(scan_fixture, BranchGroupsReportAutomatonByAutomaton) {
    const char *text = "(?I{3}).*ab|(?I{2}).*x.*b|(?I{1}).*b";
    const std::string in = input("in", "xab");
    struct group_case {
        std::vector<std::string> options;
        std::string lines;
    } const cases[] = {
        {{}, in + ":3: situation 3\n" + in + ":3: situation 2\n" + in + ":3: situation 1\n"},
        {{"--group-budget=8"},
         in + ":3: situation 3\n" + in + ":3: situation 2\n" + in + ":3: situation 1\n"},
        {{"--group-budget=7"},
         in + ":3: situation 3\n" + in + ":3: situation 1\n" + in + ":3: situation 2\n"},
        {{"--group-budget=1"},
         in + ":3: situation 3\n" + in + ":3: situation 2\n" + in + ":3: situation 1\n"},
    };
    for (const group_case &c : cases) {
        const std::string fp = compile("groups", text, c.options);
        for (const char *cut : {"-b 1", "-b 2", "--clone-every=1"}) {
            std::vector<std::string> args = split_args(cut);
            args.insert(args.end(), {"-F", fp, in});
            const run_result r = scan(args);
            EXPECT_EQ(r.out, c.lines) << cut << r.err;
        }
    }
}

// Branches that talk through variables keep the order of one automaton
// when split. At the final b of the input all three branches end: in text
// order the first sets w, the second's condition reads v (still 0: no
// report), the third sets v. One automaton (61 states) therefore reports
// nothing. With a budget of 50 or 60 the two `.*_.*b` branches fit one
// group and the long literal does not; were they grouped by kind, the
// third branch would set v before the second's condition runs and
// situation 2 would be reported at 35. Runs of consecutive branches keep
// the text order, whatever the budget.
TEST_F(scan_fixture, BranchGroupsWithVariablesKeepTheTextOrder) {
    const char *text = ".*x.*b(?[w=1])|(?I{2}).*qrstuvwxyzqrstuvwxyzqrstuvwxyzab(?{v == 1})|"
                       ".*y.*b(?[v=1])";
    const std::string in = input("in", "xy qrstuvwxyzqrstuvwxyzqrstuvwxyzab");
    for (const char *budget :
         {"--group-budget=1", "--group-budget=50", "--group-budget=60", "--no-groups"}) {
        const std::string fp = compile("vars", text, {budget});
        const run_result r = scan({"-F", fp, in});
        EXPECT_EQ(r.status, 1) << budget << r.err;
        EXPECT_EQ(r.out, "") << budget;
    }
}

// Two files of twelve start automata each (one per branch): tirvo_scan puts
// them into matchables of at most 16 start automata, so every branch of
// both reports at the end of its word.
TEST_F(scan_fixture, FilesOfManyStartAutomataAreAllMatched) {
    std::string first, second, text, lines;
    const std::string in = dir.file("words");
    for (int k = 1; k <= 12; ++k) {
        const std::string word = "w" + std::to_string(100 + k) + "x";
        first += (k > 1 ? "|(?I{" : "(?I{") + std::to_string(k) + "}).*" + word;
        second += (k > 1 ? "|(?I{" : "(?I{") + std::to_string(100 + k) + "}).*" + word;
        text += word + " ";
        const std::string at = in + ":" + std::to_string(text.size() - 1) + ": situation ";
        lines += at + std::to_string(k) + "\n" + at + std::to_string(100 + k) + "\n";
    }
    input("words", text);
    const std::string a = compile("a", first, {"--group-budget=1"});
    const std::string b = compile("b", second, {"--group-budget=1"});
    const run_result r = scan({"-F", a, "-F", b, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines);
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

// --set and --print-var reach shared variables only. A name that the agent
// has no shared variable for is reported once before any stream, however
// many streams and threads; a local variable of that name and size is named
// as such with its file. A missing --set name ends the run before scanning.
TEST_F(scan_fixture, VariableNamesTheAgentDoesNotShare) {
    std::string local = compile("local", ".*a(?[hits@32 += 1])");
    std::string shared = compile("shared", ".*a(?[$hits@32 += 1])");
    std::string in = input("in", "aXa");
    std::string in2 = input("in2", "a");
    auto is_local = [](const std::string &file, const char *option) {
        return "tirvo_scan: no shared variable $hits@32: hits@32 is a local variable of " + file +
               ", and " + option + " reaches only shared variables ($NAME in a fingerprint)\n";
    };
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {{"--print-var=hits@32", "-F", local, in, in2}, 1, "", is_local(local, "--print-var")},
        {{"-j", "3", "--set=hits@32=4", "-F", local, in, in2}, 2, "", is_local(local, "--set")},
        {{"-j", "2", "--print-var=nothere@8", "-F", local, in, in2},
         1,
         "",
         "tirvo_scan: no shared variable $nothere@8\n"},
        {{"-j", "3", "--set=nothere@8=1", "-F", shared, in},
         2,
         "",
         "tirvo_scan: no shared variable $nothere@8\n"},
        // the shared one is found beside a local of the same name
        {{"--print-var=hits@32", "--print-var=hits@8", "-F", local, "-F", shared, in},
         1,
         in + ": $hits@32 = 2\n",
         "tirvo_scan: no shared variable $hits@8\n"},
    };
    for (const row &r : rows) {
        run_result res = scan(r.args);
        EXPECT_EQ(res.status, r.status) << r.args[0] << res.err;
        EXPECT_EQ(res.out, r.out) << r.args[0];
        EXPECT_EQ(res.err, r.err) << r.args[0];
    }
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

// The main job's fingerprint: situation 1002 counts header lines and fires
// at the end of the 33rd (a 26-byte request line and 33 lines of 20 bytes).
TEST_F(scan_fixture, TheExampleFingerprintFindsBothRequests) {
    std::string fp = dir.file("http_admin.tfp");
    const std::string src = TIRVO_SOURCE_DIR;
    run_result c =
        run_program({TIRVO_COMPILE_PATH, "-q", "-f", src + "/examples/http_admin.fp", "-s", fp});
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string many = src + "/examples/many_headers_request.txt";
    const std::string admin = src + "/examples/admin_request.txt";
    const std::string plain = src + "/examples/plain_request.txt";
    run_result r = scan({"-F", fp, admin, many, plain});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, admin + ":27: situation 1001\n" + many + ":686: situation 1002\n");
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

// A capture case: a capture built in the test, a fingerprint, the options
// and what tirvo_scan must print. `CAP` in the expected texts stands for the
// capture's path. Where libpcap's own words follow, only the text before
// them is compared (`err_is_prefix`).
struct capture_case {
    const char *what;
    std::string capture;
    std::string fingerprint;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool err_is_prefix = false;
};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

const char CL[] = "10.0.0.1", SV[] = "10.0.0.2";
const char CL6[] = "2001:db8::1", SV6[] = "2001:db8::2";

// Ten UDP datagrams to ports 1 to 10, each carrying "GET /admin/".
std::vector<capture_record> ten_requests() {
    std::vector<capture_record> out;
    for (uint16_t port = 1; port <= 10; ++port)
        out.push_back({ethernet(udp4(CL, 5000, SV, port, "GET /admin/")), port, 0, 0});
    return out;
}

// ten_requests cut in the middle of the sixth record's frame.
std::string cut_capture() {
    std::string whole = pcap_file(ten_requests());
    const size_t record = 16 + ten_requests()[0].frame.size();
    return whole.substr(0, 24 + 5 * record + 16 + 20);
}

// A record that claims a 2 GiB capture length in a 30-byte file: the file
// header and 6 bytes of a record header.
std::string huge_record_capture() {
    std::vector<capture_record> r = {{"abcdef", 0, 0, 0x80000000u}};
    return pcap_file(r).substr(0, 30);
}

// A DNS query for evil-admin-tunnel.example, cut into fragments of 16
// payload bytes that arrive in reverse order; then the same over IPv6.
std::vector<capture_record> fragmented_dns() {
    std::vector<capture_record> out;
    std::vector<std::string> f4 =
        fragments4(udp4(CL, 5353, SV, 53, dns_query("evil-admin-tunnel.example", 7), 77), 16);
    for (size_t i = f4.size(); i-- > 0;)
        out.push_back({ethernet(f4[i], 1), 100 + i, 0, 0});
    for (const std::string &f :
         fragments6(udp6(CL6, 4000, SV6, 53, dns_query("evil-admin-tunnel.example", 8)), 24, 9))
        out.push_back({ethernet(f), 200, 0, 0});
    return out;
}

// A connection that asks for /admin/, is reset, and is opened again between
// the same endpoints to ask again.
std::vector<capture_record> resumed_connection() {
    std::vector<std::string> ips = {
        tcp4(CL, 1234, SV, 80, 100, 0, TCP_SYN, ""),
        tcp4(SV, 80, CL, 1234, 700, 101, TCP_SYN | TCP_ACK, ""),
        tcp4(CL, 1234, SV, 80, 101, 701, TCP_ACK | TCP_PSH, "GET /admin/"),
        tcp4(CL, 1234, SV, 80, 112, 701, TCP_RST | TCP_ACK, ""),
        tcp4(CL, 1234, SV, 80, 5000, 0, TCP_SYN, ""),
        tcp4(SV, 80, CL, 1234, 9000, 5001, TCP_SYN | TCP_ACK, ""),
        tcp4(CL, 1234, SV, 80, 5001, 9001, TCP_ACK | TCP_PSH, "xGET /admin/"),
    };
    std::vector<capture_record> out;
    for (const std::string &ip : ips)
        out.push_back({ethernet(ip), out.size(), 0, 0});
    return out;
}

TEST_F(scan_fixture, CapturesAreReadWholeOrReportedAndFragmentsAndResumedConnectionsAreSeen) {
    const std::string admin = "(?I{1001}).*GET\\ /admin/";
    const std::string tunnel = "(?I{53}).*admin-tunnel";
    std::string ten_out;
    for (int port = 1; port <= 5; ++port)
        ten_out += "CAP[10.0.0.1.5000>10.0.0.2." + std::to_string(port) + "]:11: situation 1001\n";
    const capture_case cases[] = {
        {"a capture cut in a record: the five whole records are scanned",
         cut_capture(),
         admin,
         {},
         2,
         ten_out,
         "tirvo_scan: capture CAP ends early (record 6: ",
         true},
        {"the same as pcapng",
         pcapng_file(ten_requests()).substr(0, 28 + 20 + 5 * 80 + 50),
         admin,
         {},
         2,
         ten_out,
         "tirvo_scan: capture CAP ends early (record 6: ",
         true},
        {"a 2 GiB record in a 30-byte file",
         huge_record_capture(),
         admin,
         {},
         2,
         "",
         "tirvo_scan: capture CAP ends early (record 1: ",
         true},
        {"fragmented DNS queries over IPv4 and IPv6",
         pcap_file(fragmented_dns()),
         tunnel,
         {},
         0,
         "CAP[10.0.0.1.5353>10.0.0.2.53]:30: situation 53\n"
         "CAP[[2001:db8::1].4000>[2001:db8::2].53]:30: situation 53\n",
         ""},
        {"a connection reset and opened again",
         pcap_file(resumed_connection()),
         admin,
         {},
         0,
         "CAP[10.0.0.1.1234>10.0.0.2.80]:11: situation 1001\n"
         "CAP[10.0.0.1.1234>10.0.0.2.80]#2:12: situation 1001\n",
         ""},
        {"a raw-IP capture",
         pcap_file({{udp4(CL, 5000, SV, 8080, "GET /admin/"), 1, 0, 0}}, LINK_RAW),
         admin,
         {},
         0,
         "CAP[10.0.0.1.5000>10.0.0.2.8080]:11: situation 1001\n",
         ""},
        {"a link type that is not read",
         pcap_file(ten_requests(), 147),
         admin,
         {},
         2,
         "",
         "tirvo_scan: cannot read capture CAP: unsupported link type 147\n"},
    };
    for (const capture_case &c : cases) {
        std::string fp = compile("fp", c.fingerprint);
        std::string cap = input("cap", c.capture);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pcap", "-F", fp, cap});
        run_result r = scan(args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, replace_all(c.out, "CAP", cap)) << c.what;
        std::string err = replace_all(c.err, "CAP", cap);
        if (c.err_is_prefix)
            EXPECT_EQ(r.err.substr(0, err.size()), err) << c.what << "\n" << r.err;
        else
            EXPECT_EQ(r.err, err) << c.what;
    }
}

// Many connections and UDP flows of one capture, their segments interleaved:
// client k of capture `c` sends "x" * k, then "GET /ad" and "min/" in two
// segments (situation 1001 at offset k + 11); the server answers with text
// that matches nothing; every other connection is left open at the end. UDP
// flow k carries "y" * k + "GET /admin/" in one datagram (offset k + 11).
// `expected` gets the lines for CAP, the capture's path.
std::string many_flows(int c, int connections, int flows, std::vector<std::string> *expected) {
    std::vector<std::vector<std::string>> steps(connections);
    for (int k = 0; k < connections; ++k) {
        const auto port = static_cast<uint16_t>(2000 + 100 * c + k);
        const std::string head = std::string(k, 'x') + "GET /ad";
        const uint32_t seq = 100 + k, srv = 7000 + k;
        std::vector<std::string> &s = steps[k];
        s.push_back(tcp4(CL, port, SV, 80, seq, 0, TCP_SYN, ""));
        s.push_back(tcp4(SV, 80, CL, port, srv, seq + 1, TCP_SYN | TCP_ACK, ""));
        s.push_back(tcp4(CL, port, SV, 80, seq + 1, srv + 1, TCP_ACK | TCP_PSH, head));
        s.push_back(tcp4(SV, 80, CL, port, srv + 1, seq + 1 + static_cast<uint32_t>(head.size()),
                         TCP_ACK | TCP_PSH, "HTTP/1.1 100 Continue"));
        s.push_back(tcp4(CL, port, SV, 80, seq + 1 + static_cast<uint32_t>(head.size()), srv + 22,
                         TCP_ACK | TCP_PSH, "min/"));
        if (k % 2 == 0)
            s.push_back(tcp4(CL, port, SV, 80, seq + 5 + static_cast<uint32_t>(head.size()),
                             srv + 22, TCP_FIN | TCP_ACK, ""));
        expected->push_back("CAP[10.0.0.1." + std::to_string(port) +
                            ">10.0.0.2.80]:" + std::to_string(k + 11) + ": situation 1001");
    }
    std::vector<capture_record> records;
    for (size_t round = 0; round < 6; ++round) {
        for (int k = 0; k < connections; ++k)
            if (round < steps[k].size())
                records.push_back({ethernet(steps[k][round]), records.size(), 0, 0});
        for (int k = 0; k < flows && round == 2; ++k) {
            const auto port = static_cast<uint16_t>(3000 + 100 * c + k);
            records.push_back(
                {ethernet(udp4("10.0.0.3", port, SV, 53, std::string(k, 'y') + "GET /admin/")),
                 records.size(), 0, 0});
            expected->push_back("CAP[10.0.0.3." + std::to_string(port) +
                                ">10.0.0.2.53]:" + std::to_string(k + 11) + ": situation 1001");
        }
    }
    return pcap_file(records);
}

// The scanning threads take streams of several captures as they are read,
// with cuts and clones: every flow's line comes, whatever the thread count.
// The sanitizer build for threads runs this test too.
TEST_F(scan_fixture, ThreadsOverCapturesGiveEveryFlowsLine) {
    std::string fp = compile("admin", "(?I{1001}).*GET\\ /admin/");
    std::vector<std::string> args = {"--pcap", "-F", fp};
    std::vector<std::string> expected;
    for (int c = 0; c < 3; ++c) {
        std::vector<std::string> lines;
        std::string cap = input("cap" + std::to_string(c), many_flows(c, 30, 10, &lines));
        for (const std::string &l : lines)
            expected.push_back(replace_all(l, "CAP", cap));
        args.push_back(cap);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 120u);
    const char *ways[] = {
        "-j 1",
        "-j 2",
        "-j 4",
        "-j 2 -b 3 --clone-every=2",
        "-j 4 --random-blocks=5 --clone-every=7",
    };
    for (const char *way : ways) {
        std::vector<std::string> run_args = split_args(way);
        run_args.insert(run_args.end(), args.begin(), args.end());
        run_result r = scan(run_args);
        EXPECT_EQ(r.status, 0) << way << "\n" << r.err;
        EXPECT_EQ(r.err, "") << way;
        EXPECT_EQ(sorted_lines(r.out), expected) << way;
    }
}

// Shards of one run: together they print the whole run's lines, each line
// once; both directions of a connection and a connection opened again
// between the same endpoints stay in one shard; plain inputs go whole to one
// shard, and a missing one is reported by that shard alone.
TEST_F(scan_fixture, ShardsTogetherPrintTheWholeRunsLinesOnce) {
    // the server's answer of many_flows reports 1002, so both directions speak
    std::string fp = compile("admin", "(?I{1001}).*GET\\ /admin/|(?I{1002}).*HTTP/1\\.1\\ 100");
    std::vector<std::string> ignored;
    std::vector<std::string> args = {"-F", fp, "--pcap",
                                     input("cap0", many_flows(0, 30, 10, &ignored)),
                                     input("cap1", pcap_file(resumed_connection()))};
    run_result whole = scan(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> whole_lines = sorted_lines(whole.out);
    ASSERT_EQ(whole_lines.size(), 30u + 30u + 10u + 2u);

    constexpr int N = 3;
    std::vector<std::string> together;
    std::map<std::string, int> shard_of_pair; // "lower|higher" endpoints -> shard
    int shards_with_lines = 0;
    for (int k = 1; k <= N; ++k) {
        std::vector<std::string> shard_args = args;
        shard_args.push_back("--shard=" + std::to_string(k) + "/" + std::to_string(N));
        run_result r = scan(shard_args);
        EXPECT_EQ(r.err, "") << k;
        std::vector<std::string> lines = sorted_lines(r.out);
        shards_with_lines += lines.empty() ? 0 : 1;
        for (const std::string &l : lines) {
            together.push_back(l);
            size_t open = l.find('['), gt = l.find('>', open), close = l.find(']', gt);
            ASSERT_NE(close, std::string::npos) << l;
            std::string a = l.substr(open + 1, gt - open - 1), b = l.substr(gt + 1, close - gt - 1);
            auto [it, added] = shard_of_pair.try_emplace(std::min(a, b) + "|" + std::max(a, b), k);
            EXPECT_EQ(it->second, k) << l;
        }
    }
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, whole_lines);
    EXPECT_GE(shards_with_lines, 2);

    // plain inputs: each whole in one shard; the missing one reported once
    std::string missing = dir.file("missing");
    std::vector<std::string> plain = {"-F", fp, missing};
    for (int i = 0; i < 9; ++i)
        plain.push_back(input("in" + std::to_string(i), std::string(i, 'x') + "GET /admin/"));
    whole = scan(plain);
    EXPECT_EQ(whole.status, 2);
    together.clear();
    std::string errors;
    for (int k = 1; k <= N; ++k) {
        std::vector<std::string> shard_args = plain;
        shard_args.push_back("--shard=" + std::to_string(k) + "/" + std::to_string(N));
        run_result r = scan(shard_args);
        for (const std::string &l : sorted_lines(r.out))
            together.push_back(l);
        errors += r.err;
    }
    std::sort(together.begin(), together.end());
    EXPECT_EQ(together, sorted_lines(whole.out));
    EXPECT_EQ(errors, "tirvo_scan: cannot open " + missing + ": No such file or directory\n");
}

TEST_F(scan_fixture, ABadInputIsReportedAndTheNextOneScanned) {
    std::string fp = compile("abc", "(?I{7}).*abc");
    std::string missing = dir.file("missing");
    std::string in = input("in", "xabc");
    std::string cap =
        input("cap.pcap", pcap_file({{ethernet(udp4(CL, 1, SV, 2, "abc")), 1, 0, 0}}));
    std::string raw = input("user.pcap", pcap_file({{"abc", 1, 0, 0}}, 147));
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {{missing, in},
         in + ":4: situation 7\n",
         "tirvo_scan: cannot open " + missing + ": No such file or directory\n"},
        {{"--pcap", missing, raw, cap},
         cap + "[10.0.0.1.1>10.0.0.2.2]:3: situation 7\n",
         "tirvo_scan: cannot read capture " + missing +
             ": No such file or directory\ntirvo_scan: cannot read capture " + raw +
             ": unsupported link type 147\n"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"-F", fp};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_result res = scan(args);
        EXPECT_EQ(res.status, 2) << r.err;
        EXPECT_EQ(res.out, r.out);
        EXPECT_EQ(res.err, r.err);
    }
}

TEST_F(scan_fixture, MoreThan32FilesAreAllMatchedInPositionOrder) {
    std::vector<std::string> args;
    for (int i = 1; i <= 40; ++i) {
        const std::string n = std::to_string(i);
        std::string text = "(?I{";
        text += n;
        text += "}).*f";
        text += n;
        text += ";";
        args.insert(args.end(), {"-F", compile("f" + n, text)});
    }
    std::string in = input("in", "f40;f1;f33;f2;f32;");
    args.push_back(in);
    run_result r = scan(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in + ":4: situation 40\n" + in + ":7: situation 1\n" + in +
                         ":11: situation 33\n" + in + ":14: situation 2\n" + in +
                         ":18: situation 32\n");
    EXPECT_EQ(r.err.find("Too many files"), std::string::npos) << r.err;
}

// A file after many others still starts its sub-expression: each file
// holds one context from the start, and a matcher runs at most 32, so the
// files are bound a few to a matchable. "sub" reports 5 when the "c" after an
// "a" comes; the files before it match nothing here. No file is past the
// first 8 of its matchable, so the engine has no warning about instance
// limits.
TEST_F(scan_fixture, AFileAfterManyOthersStillStartsItsSubExpression) {
    std::string sub = compile("sub", "(?I{5}).*a(?>*.*c)");
    std::string filler = compile("filler", "(?I{2}).*b");
    std::string in = input("in", "xac");
    for (int before : {7, 8, 31, 39}) {
        std::vector<std::string> args;
        for (int i = 0; i < before; ++i)
            args.insert(args.end(), {"-F", filler});
        args.insert(args.end(), {"-F", sub, in});
        run_result r = scan(args);
        EXPECT_EQ(r.status, 0) << before;
        EXPECT_EQ(r.out, in + ":3: situation 5\n") << before;
        EXPECT_EQ(r.err, "") << before;
    }
}

TEST_F(scan_fixture, JsonIsValidForAnyFileName) {
    std::string fp = compile("abc", "(?I{7}).*abc");
    // an invalid byte, a valid two-byte sequence, a cut three-byte sequence,
    // an encoded surrogate and a control character
    std::string in = input(std::string("n\xff\xc3\xa9\xe2\x82-\xed\xa0\x80\x01", 12), "abc");
    run_result r = scan({"--json", "-F", fp, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"stream\":\"" + dir.path +
                         "/n\\u00ff\xc3\xa9\\u00e2\\u0082-\\u00ed\\u00a0\\u0080\\u0001\","
                         "\"offset\":3,\"situation\":7}\n");
    run_result parsed = run_program(
        {"/usr/bin/env", "python3", "-c",
         "import json, sys\n"
         "for line in sys.stdin.buffer:\n"
         "    line.decode('utf-8', 'strict')\n"
         "    print(json.loads(line)['stream'].endswith('/n\\u00ff\\u00e9\\u00e2\\u0082-\\u00ed"
         "\\u00a0\\u0080\\u0001'))\n"},
        r.out);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "True\n");
}

TEST_F(scan_fixture, EventsOnlyWithTheirOptionAndStatsNameTheFile) {
    // a sub-expression started at every "a" waits for a "c" that never
    // comes: the contexts reach the hard limit of 32
    std::string fp = compile("sub", "(?I{1}).*a(?>*.*c)");
    std::string in = input("in", std::string(101, 'a'));
    run_result r = scan({"--stats", "-F", fp, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\nmax parallel: 32 (" + fp + ")\n"), std::string::npos) << r.err;
    r = scan({"--events", "-F", fp, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(in + ":", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(": event new-max-parallel\n"), std::string::npos);
    EXPECT_NE(r.out.find(": event parallel-limit\n"), std::string::npos);
    std::string one = compile("one", "(?I{2}).*b");
    r = scan({"--stats", "-F", one, in});
    EXPECT_NE(r.err.find("\nmax parallel: 1 (no file started a second context)\n"),
              std::string::npos)
        << r.err;
}

// --stats names the file that set the largest parallel count whichever
// thread or matchable saw it. A matcher starts one context per file; "sub"
// starts one more at every "a" up to the hard limit of 32. With "sub" before
// "one", the 2 of every matcher's start is set by "one", the 32 by "sub".
// Over 33 files, bound 8 to a matchable, "sub" is alone in the fifth
// matchable and reaches 32 there.
TEST_F(scan_fixture, StatsNameTheFileOfTheLargestParallelCount) {
    std::string sub = compile("sub", "(?I{1}).*a(?>*.*c)");
    std::string one = compile("one", "(?I{2}).*b");
    std::string plain = input("plain", "bbbbb");
    std::string as = input("as", std::string(101, 'a'));
    std::string caps =
        input("cap", pcap_file({{ethernet(udp4(CL, 1, SV, 2, "bbbb")), 1, 0, 0},
                                {ethernet(udp4(CL, 3, SV, 4, std::string(40, 'a'))), 2, 0, 0}}));
    std::vector<std::string> many;
    for (int i = 1; i <= 32; ++i)
        many.insert(many.end(),
                    {"-F", compile(std::string("f").append(std::to_string(i)), "(?I{2}).*b")});
    many.insert(many.end(), {"-F", sub});
    const std::string no_second = "1 (no file started a second context)";
    auto by = [](const char *count, const std::string &file) {
        std::string text = count;
        text.append(" (").append(file).append(")");
        return text;
    };
    struct row {
        std::vector<std::string> args;
        std::string max;
    };
    const row rows[] = {
        {{"-F", sub, "-F", one, plain, as}, by("32", sub)},
        {{"-j", "2", "-F", sub, "-F", one, plain, as}, by("32", sub)},
        {{"-j", "4", "-F", sub, "-F", one, plain, plain, plain, as, plain}, by("32", sub)},
        {{"-j", "2", "-b", "7", "--clone-every=10", "-F", sub, "-F", one, plain, as},
         by("32", sub)},
        {{"-j", "2", "--pcap", "-F", sub, "-F", one, caps}, by("32", sub)},
        {{"-j", "2", "-F", sub, "-F", one, plain, plain}, by("2", one)},
        {{"-j", "3", "-F", one, plain, as, plain}, no_second},
        {{"-j", "2", "-F", one, "-F", sub, plain}, by("2", sub)},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = r.args;
        args.insert(args.begin(), "--stats");
        run_result res = scan(args);
        std::string line = "\nmax parallel: ";
        line.append(r.max).append("\n");
        EXPECT_NE(res.err.find(line), std::string::npos) << r.max << "\n" << res.err;
    }
    // a file whose name is the engine's word for no file, in the folder
    // the program runs in
    run_result c = run_program(
        {TIRVO_COMPILE_PATH, "-q", "-l", "(?I{1}).*a(?>*.*c)", "-s", dir.file("<unknown>")});
    ASSERT_EQ(c.status, 0) << c.err;
    run_result odd = run_program({"/usr/bin/env", "-C", dir.path, TIRVO_SCAN_PATH, "--stats", "-F",
                                  "<unknown>", "-F", "one.tfp", "as"});
    EXPECT_NE(odd.err.find("\nmax parallel: 32 (<unknown>)\n"), std::string::npos) << odd.err;
    many.insert(many.end(), {"-j", "2", "--stats", plain, as});
    run_result res = scan(many);
    EXPECT_NE(res.err.find("\nmax parallel: " + by("32", sub) + "\n"), std::string::npos)
        << res.err;
}

TEST_F(scan_fixture, NumbersThatDoNotFitAndLoadLimits) {
    std::string fp = compile("abc", "(?I{7}).*abc|(?I{8}).*x[a-z]{3}y");
    std::string in = input("in", "abc");
    const std::string usage = "usage: tirvo_scan [options] -F FILE [-F FILE]... [INPUT]...\n";
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
        bool err_is_prefix;
    };
    const row rows[] = {
        {{"--dport=70000"},
         2,
         "tirvo_scan: port out of range (0 to 65535): 70000\n" + usage,
         false},
        {{"--dport=65535"}, 0, "", false},
        {{"--max-states=0"},
         2,
         "tirvo_scan: invalid load limit (1 to 18446744073709551615): 0\n" + usage,
         false},
        {{"--max-states=2"}, 2, "", true},
        {{"--max-states=1000", "--max-memory-bytes=100000000", "--max-inflated-bytes=100000"},
         0,
         "",
         false},
        {{"--max-inflated-bytes=10"}, 2, "", true},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-F", fp, in});
        run_result res = scan(args);
        EXPECT_EQ(res.status, r.status) << args[0] << res.err;
        if (!r.err_is_prefix) {
            EXPECT_EQ(res.err, r.err) << args[0];
            continue;
        }
        // the loader names the limit; the file is not loaded
        EXPECT_NE(
            res.err.find("could not load fingerprint file " + fp + ": 17 (Load limit exceeded)\n"),
            std::string::npos)
            << args[0] << res.err;
    }
}

TEST_F(scan_fixture, FilesTheLoaderRefusesAreNamedWithTheReasonAndAHint) {
    std::string in = input("in", "abc");
    std::string empty = input("zero.tfp", "");
    std::string text = input("admin.fp", "(?I{1001}).*GET\\ /admin/\n");
    std::string old = input("old.dfa", std::string("ZkvM\0\0\0\0\x10", 9));
    struct row {
        std::string file;
        std::string err;
    };
    const row rows[] = {
        {empty, "Could not read file " + empty +
                    ": the file is empty\ncould not load fingerprint "
                    "file " +
                    empty + ": 5 (File read error)\n"},
        {text, "zlib inflate error code: -3\ncould not load fingerprint file " + text +
                   ": 7 (Decompressing error)\ntirvo_scan: hint: " + text +
                   " looks like a fingerprint text; compile it with tirvo_compile first "
                   "(tirvo_compile -f " +
                   text + " -s FILE.tfp)\n"},
        {old, "could not load fingerprint file " + old +
                  ": 14 (Old DFA format detected (this error code used only internally))\n"
                  "tirvo_scan: hint: " +
                  old +
                  " is an old-format DFA file, which this loader does not load; compile its "
                  "fingerprints with tirvo_compile\n"},
    };
    for (const row &r : rows) {
        run_result res = scan({"-F", r.file, in});
        EXPECT_EQ(res.status, 2) << r.file;
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
    }
}

// A 200 MB connection that never closes is matched while the capture is
// read: the process's peak memory stays far below the connection's length.
TEST_F(scan_fixture, ALongConnectionIsScannedInBoundedMemory) {
    std::string fp = compile("tail", "(?I{9}).*THE\\ END");
    std::string path = dir.file("long.pcap");
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string head = pcap_file({});
        std::fwrite(head.data(), 1, head.size(), f);
        // One record written again with its sequence number patched (the
        // reader does not check TCP checksums), so that making the file
        // allocates nothing per segment: this process's peak memory counts
        // in its children's until they exec.
        const size_t segments = 200u * 1000 * 1000 / 1400;
        uint32_t seq = 1001;
        std::string syn =
            pcap_file({{ethernet(tcp4(CL, 1234, SV, 80, 1000, 0, TCP_SYN, "")), 0, 0, 0}});
        std::fwrite(syn.data() + 24, 1, syn.size() - 24, f);
        std::string record =
            pcap_file({{ethernet(tcp4(CL, 1234, SV, 80, seq, 1, TCP_ACK, std::string(1400, 'x'))),
                        1, 0, 0}})
                .substr(24);
        const std::string last =
            pcap_file(
                {{ethernet(tcp4(CL, 1234, SV, 80, seq + 1400 * static_cast<uint32_t>(segments - 1),
                                1, TCP_ACK, std::string(1390, 'x') + "THE END...")),
                  2, 0, 0}})
                .substr(24);
        const size_t seq_at = 16 + 14 + 20 + 4; // record header, Ethernet, IP
        for (size_t i = 0; i + 1 < segments; ++i, seq += 1400) {
            for (int k = 0; k < 4; ++k)
                record[seq_at + k] = static_cast<char>(seq >> (24 - 8 * k));
            std::fwrite(record.data(), 1, record.size(), f);
        }
        std::fwrite(last.data(), 1, last.size(), f);
        std::fclose(f);
    }
    // A sanitizer build holds freed blocks in quarantine, which would count
    // as peak memory here: keep its quarantine small for this run.
    const char *old_options = std::getenv("ASAN_OPTIONS");
    std::string saved = old_options != nullptr ? old_options : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(),
           1);
    run_result r = scan({"--pcap", "-F", fp, path});
    if (old_options != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(r.status, 0) << r.err;
    const uint64_t end = 200u * 1000 * 1000 / 1400 * 1400 - 3;
    EXPECT_EQ(r.out,
              path + "[10.0.0.1.1234>10.0.0.2.80]:" + std::to_string(end) + ": situation 9\n");
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // ru_maxrss is in kilobytes: the largest child stayed below 64 MB
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << usage.ru_maxrss;
}

} // namespace
