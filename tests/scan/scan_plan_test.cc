// The command line of tirvo_scan and the cutting of streams into feeding
// steps, without the engine.
#include "scan/tirvo_scan_opts.h"
#include "scan/tirvo_scan_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Parses the words of `line` (split at spaces) as the arguments after the
// program name.
bool parse(const std::string &line, tirvo_scan_opts *opts, std::string *error) {
    // The program name comes first, because the parser receives the whole argv, as `main` would.
    std::vector<std::string> words{"tirvo_scan"};
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        // Runs of spaces yield empty pieces, which are skipped, so "-F  a" still gives the two
        // words "-F" and "a".
        if (end > start)
            words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // The pointers point into the strings held by `words`, so `words` must stay alive and
    // unchanged until the parse returns. The extra null entry mirrors the standard argv[argc].
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // argc counts the words only, not the trailing null pointer.
    return tirvo_scan_parse_opts(static_cast<int>(words.size()), argv.data(), opts, error);
}

// The steps of `stream` under the options of `line`, one word each:
// b<offset>+<len>, g<offset>+<n>, s<offset>:<m|z|M|@>, c<offset>.
std::string plan(const tirvo_scan_stream &stream, const std::string &line) {
    tirvo_scan_opts opts;
    std::string error;
    // "-F x" satisfies the required fingerprint option (without it the parse fails with "no
    // fingerprint file"). Planning only reads the options and never opens that file.
    EXPECT_TRUE(parse("-F x " + line, &opts, &error)) << error;
    std::string out;
    // The callback is called once per step, in feeding order, and each step is appended as one
    // space-separated word.
    tirvo_scan_plan(stream, opts, [&](const tirvo_scan_step &s) {
        if (!out.empty())
            out += ' ';
        char buf[64] = "";
        switch (s.kind) {
        case tirvo_scan_step_block:
            std::snprintf(buf, sizeof buf, "b%llu+%llu", (unsigned long long)s.offset,
                          (unsigned long long)s.len);
            break;
        case tirvo_scan_step_gap:
            std::snprintf(buf, sizeof buf, "g%llu+%llu", (unsigned long long)s.offset,
                          (unsigned long long)s.len);
            break;
        case tirvo_scan_step_special:
            // Special symbols are numbered from 256, so they index "mzM@" as 256 m, 257 z, 258 M
            // and 259 @. For example, the end step 257 prints as "s6:z".
            std::snprintf(buf, sizeof buf, "s%llu:%c", (unsigned long long)s.offset,
                          "mzM@"[s.symbol - 256]);
            break;
        case tirvo_scan_step_clone:
            std::snprintf(buf, sizeof buf, "c%llu", (unsigned long long)s.offset);
            break;
        }
        out += buf;
    });
    return out;
}

tirvo_scan_stream file_stream(const std::string &bytes) {
    return tirvo_scan_stream{"in", 0, {tirvo_scan_chunk{bytes, 0}}};
}

TEST(ScanPlan, CutsAtBlockSizeInsertsClonesAndTheEnd) {
    struct row {
        const char *bytes;
        const char *options;
        const char *steps;
    };
    // In each row, `steps` is the exact plan expected for `bytes` under `options`. For instance,
    // "-b 4 --gap=3:10" cuts the first block at 3, the gap moves the offset to 13, and the
    // remaining 3 bytes follow.
    const row rows[] = {
        {"abcdef", "", "b0+6 s6:z"},
        {"abcdef", "-b 4", "b0+4 b4+2 s6:z"},
        // a point cuts the block; the next block starts afresh
        {"abcdef", "-b 4 --gap=3:10", "b0+3 g3+10 b13+3 s16:z"},
        // inserts at one point in command-line order, also before the first byte
        {"abcdef", "--special=0:m --gap=0:2", "s0:m g0+2 b2+6 s8:z"},
        {"abcdef", "--special=6:M --special=2:@", "b0+2 s2:@ b2+4 s6:M s6:z"},
        {"abcdef", "--clone-every=2", "b0+2 c2 b2+2 c4 b4+2 c6 s6:z"},
        {"abcdef", "-b 4 --clone-every=3", "b0+3 c3 b3+3 c6 s6:z"},
        // a point beyond the end is fed at the end, before \z
        {"abc", "--gap=10:5", "b0+3 g3+5 s8:z"},
        {"abc", "--no-end", "b0+3"},
        {"", "", "s0:z"},
        {"", "--no-end", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(plan(file_stream(r.bytes), r.options), r.steps)
            << r.bytes << " with " << r.options;
}

TEST(ScanPlan, ChunksAreBlockBoundariesAndCaptureGapsCountInOffsetsOnly) {
    // Each chunk is a pair of bytes and a capture gap that comes before them. So "ab" fills
    // offsets 0 to 2, the empty chunk adds a gap from 2 to 6, "cd" fills 6 to 8, and the end falls
    // at 8.
    tirvo_scan_stream s{"cap", 80, {{"ab", 0}, {"", 4}, {"cd", 0}}};
    EXPECT_EQ(plan(s, ""), "b0+2 g2+4 b6+2 s8:z");
    EXPECT_EQ(plan(s, "-b 1"), "b0+1 b1+1 g2+4 b6+1 b7+1 s8:z");
    // --special counts input bytes: after the third input byte, c
    EXPECT_EQ(plan(s, "-b 1 --special=3:M"), "b0+1 b1+1 g2+4 b6+1 s7:M b7+1 s8:z");
}

TEST(ScanPlan, RandomBlocksAreReproducibleAndWithinTheBlockSize) {
    // 5000 bytes give enough blocks that the two seeds are expected to produce different size
    // sequences.
    std::string bytes(5000, 'x');
    auto sizes = [&](const std::string &options) {
        tirvo_scan_opts opts;
        std::string error;
        EXPECT_TRUE(parse("-F x " + options, &opts, &error));
        std::vector<uint64_t> out;
        // With no gaps configured, the blocks must tile the input, each one starting where the
        // previous ended.
        uint64_t next = 0;
        tirvo_scan_plan(file_stream(bytes), opts, [&](const tirvo_scan_step &s) {
            if (s.kind != tirvo_scan_step_block)
                return;
            EXPECT_EQ(s.offset, next);
            next += s.len;
            out.push_back(s.len);
        });
        // The blocks together must cover every byte.
        EXPECT_EQ(next, bytes.size());
        return out;
    };
    std::vector<uint64_t> a = sizes("-b 7 --random-blocks=42");
    for (uint64_t n : a)
        EXPECT_TRUE(n >= 1 && n <= 7) << n;
    EXPECT_EQ(a, sizes("-b 7 --random-blocks=42"));
    // A different seed must give a different sequence, so the seed really drives the sizes.
    EXPECT_NE(a, sizes("-b 7 --random-blocks=43"));
}

TEST(ScanOpts, ReadsEveryOption) {
    tirvo_scan_opts o;
    std::string error;
    // Inputs are mixed in among the options. "-d" takes no argument here, so the "-" after it is
    // read as an input. "--fingerprint" adds a second file after "-F". The largest 64-bit value is
    // accepted as a memory limit.
    ASSERT_TRUE(parse("-F a.tfp in1 --fingerprint=b.tfp -b 100 --random-blocks=9 "
                      "--clone-every=50 --gap=10:3 --special=4:@ --no-end --dport=8080 "
                      "--set=$n@32=7 --set=flag@1=1 --print-var=n@32 --all-shared --pcap -j 4 "
                      "--json -q --stats -d - in2 --events --max-inflated-bytes=5 "
                      "--max-states=6 --max-memory-bytes=18446744073709551615 --shard=3/4",
                      &o, &error))
        << error;
    EXPECT_EQ(o.fingerprints, (std::vector<std::string>{"a.tfp", "b.tfp"}));
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"in1", "-", "in2"}));
    EXPECT_EQ(o.block_size, 100u);
    EXPECT_TRUE(o.random_blocks);
    EXPECT_EQ(o.random_seed, 9u);
    EXPECT_EQ(o.clone_every, 50u);
    ASSERT_EQ(o.inserts.size(), 2u);
    EXPECT_TRUE(o.inserts[0].is_gap);
    EXPECT_EQ(o.inserts[0].at, 10u);
    EXPECT_EQ(o.inserts[0].count, 3u);
    // "@" is stored as 259, the same numbering the plan printer uses.
    EXPECT_EQ(o.inserts[1].symbol, 259u);
    EXPECT_TRUE(o.no_end);
    EXPECT_EQ(o.dport, 8080u);
    ASSERT_EQ(o.sets.size(), 2u);
    EXPECT_EQ(o.sets[0].name, "n");
    EXPECT_EQ(o.sets[0].value, 7u);
    EXPECT_EQ(o.sets[1].size, 1);
    EXPECT_EQ(o.sets[1].value, 1u);
    ASSERT_EQ(o.prints.size(), 1u);
    EXPECT_EQ(o.prints[0].size, 32);
    EXPECT_TRUE(o.all_shared && o.pcap && o.json && o.quiet && o.stats);
    EXPECT_EQ(o.threads, 4u);
    // A single "-d" gives debug level 1.
    EXPECT_EQ(o.debug, 1);
    EXPECT_TRUE(o.events);
    EXPECT_EQ(o.max_inflated_bytes, 5u);
    EXPECT_EQ(o.max_total_states, 6u);
    EXPECT_EQ(o.max_memory_bytes, UINT64_MAX);
    EXPECT_EQ(o.shard.k, 3u);
    EXPECT_EQ(o.shard.n, 4u);
}

TEST(ScanOpts, RejectsMalformedCommandLines) {
    struct row {
        const char *line;
        const char *error;
    };
    // Each message ends with the offending text exactly as given. A port that overflows reads as
    // "invalid port", while a value that parses but exceeds 65535 reads as "out of range". A value
    // option at the end of the line with nothing after it reads as "requires an argument".
    const row rows[] = {
        {"in", "no fingerprint file (-F FILE)"},
        {"-F a -b 0", "invalid block size (1 to 65534): 0"},
        {"-F a -b 65535", "invalid block size (1 to 65534): 65535"},
        {"-F a -b 12x", "invalid block size (1 to 65534): 12x"},
        {"-F a --clone-every=0", "invalid clone interval: 0"},
        {"-F a --gap=5", "invalid gap (AT:N): 5"},
        {"-F a --gap=5:0", "invalid gap (AT:N): 5:0"},
        {"-F a --special=5:x", "invalid special (AT:SYM, SYM one of m z M @): 5:x"},
        {"-F a --set=n@32", "invalid variable setting (NAME@SIZE=VALUE): n@32"},
        {"-F a --set=n@7=1", "invalid variable setting (NAME@SIZE=VALUE): n@7=1"},
        {"-F a --print-var=@8", "invalid variable (NAME@SIZE): @8"},
        {"-F a -j 0", "invalid number of threads (1 to 256): 0"},
        {"-F a --dport=-1", "invalid port: -1"},
        {"-F a --dport=65536", "port out of range (0 to 65535): 65536"},
        {"-F a --dport=99999999999999999999", "invalid port: 99999999999999999999"},
        {"-F a --set=f@1=2", "value does not fit $f@1 (0 to 1): f@1=2"},
        {"-F a --set=b@8=256", "value does not fit $b@8 (0 to 255): b@8=256"},
        {"-F a --set=w@32=4294967296",
         "value does not fit $w@32 (0 to 4294967295): w@32=4294967296"},
        {"-F a --max-states=0", "invalid load limit (1 to 18446744073709551615): 0"},
        {"-F a --max-memory-bytes=18446744073709551616",
         "invalid load limit (1 to 18446744073709551615): 18446744073709551616"},
        {"-F a --shard=0/4", "invalid shard (K/N, 1 <= K <= N): 0/4"},
        {"-F a --shard=5/4", "invalid shard (K/N, 1 <= K <= N): 5/4"},
        {"-F a --shard=4", "invalid shard (K/N, 1 <= K <= N): 4"},
        {"-F a --shard=/4", "invalid shard (K/N, 1 <= K <= N): /4"},
        {"-F a --shard=1/4x", "invalid shard (K/N, 1 <= K <= N): 1/4x"},
        {"-F a --shard=1/4294967296", "invalid shard (K/N, 1 <= K <= N): 1/4294967296"},
        {"-F a --bogus", "unknown option: --bogus"},
        {"-F a -x", "unknown option: -x"},
        {"-F", "option requires an argument: -F"},
        {"-F a --gap", "option requires an argument: --gap"},
    };
    for (const row &r : rows) {
        tirvo_scan_opts o;
        std::string error;
        // Each line must fail, and the reported error must match the expected text exactly.
        EXPECT_FALSE(parse(r.line, &o, &error)) << r.line;
        EXPECT_EQ(error, r.error) << r.line;
    }
}

} // namespace
