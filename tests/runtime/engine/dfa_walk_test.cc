// The faster walks of the main loop: which states the loader accelerates and
// which bytes it puts in one class, the search for exit bytes, and the
// accelerated and compact walks against the bare one on random tables. The
// engine tests and the cut-independence test run on every walk (match_test
// takes the accelerated one where a DFA has exit sets, the *_path_test
// copies force the bare and the compact one).
#include "runtime/engine/tirvo_eng_accel.h"
#include "runtime/engine/tirvo_eng_dfa.h"
#include "runtime/loader/tirvo_load_aids.h"
#include "tests/runtime/engine/stream_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The exits of the initial state of a compiled fingerprint's main DFA, or
// "none" when the state is not accelerated.
std::string initial_exits(const std::string &text) {
    fp_engine e(text);
    if (!e.ready())
        return "error: " + e.error;
    const tirvo_fp_dfa *dfa = &e.files[0]->dfas[0];
    const auto s = static_cast<uint32_t>(dfa->initial_state);
    if (!dfa->aids || !dfa->aids->accel_of || s >= dfa->aids->num_states ||
        dfa->aids->accel_of[s] == 0)
        return "none";
    const tirvo_accel_set &set = dfa->aids->sets[dfa->aids->accel_of[s] - 1];
    return std::string(set.bytes, set.bytes + set.n);
}

TEST(Accel, LoaderListsStatesThatLoopOnAllButAFewBytes) {
    const struct {
        const char *text;
        const char *exits;
    } cases[] = {
        {"(?I{1}).*abc", "a"},
        {"(?I{1}).*[zyx]q|(?I{2}).*w", "wxyz"},
        {"(?I{1}).*[a-p]q", "abcdefghijklmnop"}, // 16 exits: the most
        {"(?I{1}).*[a-q]q", "none"},             // 17
        {"(?I{1})abc", "none"},                  // anchored: every other byte leaves
    };
    for (const auto &c : cases)
        EXPECT_EQ(initial_exits(c.text), c.exits) << c.text;
}

// The byte classes of a compiled fingerprint's main DFA, as groups of the
// bytes from `bytes` that share a class ("abc|x|q": a, b and c share one),
// and the number of classes; "none" without a compact table.
std::string classes_of(const std::string &text, const std::string &bytes) {
    fp_engine e(text);
    if (!e.ready())
        return "error: " + e.error;
    const tirvo_dfa_aids *a = e.files[0]->dfas[0].aids;
    if (!a || !a->compact)
        return "none";
    std::string groups;
    std::string done;
    for (char b : bytes) {
        if (done.find(b) != std::string::npos)
            continue;
        if (!groups.empty())
            groups += '|';
        for (char o : bytes)
            if (a->class_of[static_cast<uint8_t>(o)] == a->class_of[static_cast<uint8_t>(b)]) {
                groups += o;
                done += o;
            }
    }
    return groups + " in " + std::to_string(a->num_classes);
}

TEST(Compact, BytesNoStateTellsApartShareAClass) {
    const struct {
        const char *text;
        const char *bytes;
        const char *classes;
    } cases[] = {
        {"(?I{1}).*[abc]x", "abcxq", "abc|x|q in 3"},
        {"(?I{1}).*ab|(?I{2}).*bc", "abcd", "a|b|c|d in 4"},
        {"(?I{1})[0-9]+z", "059az", "059|a|z in 3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classes_of(c.text, c.bytes), c.classes) << c.text;
}

TEST(Accel, SkipStopsAtTheFirstExit) {
    const struct {
        const char *exits;
        size_t length;
        size_t exit_at; // where an exit byte is placed; length for none
    } cases[] = {
        {"x", 100, 0},   {"x", 100, 99},
        {"x", 100, 100}, {"xy", 64, 0},
        {"xy", 64, 15},  {"xy", 64, 16},
        {"xy", 64, 17},  {"xy", 64, 63},
        {"xy", 64, 64},  {"abcdefghijklmnop", 40, 33},
        {"xy", 5, 2},    {"xy", 5, 5},
    };
    for (const auto &c : cases) {
        uint64_t bits[4] = {};
        for (const char *p = c.exits; *p; ++p)
            bits[static_cast<uint8_t>(*p) >> 6] |= uint64_t{1} << (*p & 63);
        tirvo_accel_set set;
        tirvo_accel_set_make(&set, bits);
        std::vector<uint8_t> data(c.length, '.');
        if (c.exit_at < c.length)
            data[c.exit_at] = static_cast<uint8_t>(c.exits[set.n - 1]);
        const uint8_t *begin = data.data(), *end = begin + data.size();
        const uint8_t *r = tirvo_eng_search(&set, begin, end);
        // Exactly at the first exit, or at the end when there is none.
        EXPECT_EQ(r - begin, static_cast<ptrdiff_t>(c.exit_at)) << c.exits << " at " << c.exit_at;
    }
}

// Random tables whose plain states loop on all but a few bytes (so that the
// other bytes form one class), walked over data drawn mostly from those
// bytes: the accelerated and the compact walk stop where the bare one stops,
// in the same state, every time.
TEST(Accel, FasterWalksStopWhereTheBareWalkStops) {
    std::mt19937 rng(17);
    for (int round = 0; round < 100; ++round) {
        const uint32_t states = 2 + rng() % 40;
        const uint32_t first_active = 1 + rng() % states;
        std::vector<uint16_t> table(static_cast<size_t>(states) * 256);
        const std::string alphabet = "abcdefghijklmnopqrst";
        for (uint32_t s = 0; s < states; ++s) {
            const uint32_t exits = rng() % 20;
            for (uint32_t b = 0; b < 256; ++b)
                table[s * 256 + b] = static_cast<uint16_t>(s);
            for (uint32_t i = 0; i < exits; ++i)
                table[s * 256 + static_cast<uint8_t>(alphabet[rng() % alphabet.size()])] =
                    static_cast<uint16_t>(rng() % states);
        }
        tirvo_fp_dfa dfa{};
        std::vector<uint8_t> records(32 * static_cast<size_t>(states)); // no count states
        dfa.table = table.data();
        dfa.states = records.data();
        dfa.num_states = static_cast<int32_t>(states);
        dfa.first_active_state = static_cast<int32_t>(first_active);
        tirvo_fingerprint fp{};
        fp.num_dfas = 1;
        fp.dfas = &dfa;
        tirvo_load_aids_build(&fp);
        std::vector<uint8_t> data(1 + rng() % 300);
        for (auto &b : data)
            b = rng() % 8 ? '.' : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
        const uint8_t *end = data.data() + data.size();
        ASSERT_NE(dfa.aids, nullptr);
        ASSERT_NE(dfa.aids->compact, nullptr);
        const uint8_t *pa = data.data(), *pb = data.data(), *pc = data.data();
        uint32_t sa = rng() % states, sb = sa, sc = sa;
        while (pb != end) {
            if (dfa.aids->num_sets)
                pa = tirvo_eng_dfa_scan_accel(table.data(), first_active, dfa.aids, &sa, pa, end);
            pb = tirvo_eng_dfa_scan(table.data(), first_active, &sb, pb, end);
            pc = tirvo_eng_dfa_scan_compact(dfa.aids, first_active, &sc, pc, end);
            if (dfa.aids->num_sets) {
                ASSERT_EQ(pa - data.data(), pb - data.data()) << "round " << round;
                ASSERT_EQ(sa, sb) << "round " << round;
            }
            ASSERT_EQ(pc - data.data(), pb - data.data()) << "round " << round;
            ASSERT_EQ(sc, sb) << "round " << round;
            // The engine goes on from the state it stopped in once it has
            // examined it, or from a plain one after a new block.
            if (rng() % 2)
                sb = sb % first_active;
            sa = sc = sb;
        }
        tirvo_load_aids_free(&fp);
    }
}

// Situations of `text` over `data`, fed whole and one byte at a time.
std::vector<seen> situations_on(const fp_engine &e, const std::string &data, bool bytewise) {
    stream_run run(e);
    if (bytewise)
        run.bytes(data);
    else
        run.block(data);
    return run.situations();
}

class CountLoop : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override { tirvo_eng_thread_uninit(); }
};

// Count states whose counted set leaves out few bytes, over data where
// their runs are long and cut at random: the count loop that skips many
// bytes at a time reports what the byte-by-byte loop reports.
TEST_F(CountLoop, SkippingManyBytesReportsWhatTheByteLoopReports) {
    const char *texts[] = {
        "(?I{1}).*\\n[^\\r\\n]{40}",
        "(?I{3}).*a[^ab]{20}b(?[sid(7)])",
        "(?I{4})[^\\n]{100}",
        // Counting sets: gaps that start again while they run.
        "(?I{5}).*a[^\\n]{0,40}b",
        "(?I{6}).*x.{30}y",
        "(?I{8}).*a[^\\n]{10,40}b",
    };
    std::mt19937 rng(23);
    size_t found = 0;
    for (const char *text : texts) {
        fp_engine e(text);
        ASSERT_TRUE(e.ready()) << e.error;
        for (int round = 0; round < 10; ++round) {
            std::string data;
            const std::string pieces[] = {"\n", "\r\n", "x", "y", "a", "b", "q"};
            for (int i = 0, n = 20 + static_cast<int>(rng() % 150); i < n; ++i)
                data += rng() % 3 ? std::string(1 + rng() % 50, 'q') : pieces[rng() % 7];
            for (bool bytewise : {false, true}) {
                const auto fast = situations_on(e, data, bytewise);
                tirvo_eng_dfa_set_path(tirvo_eng_dfa_path_plain);
                const auto bare = situations_on(e, data, bytewise);
                tirvo_eng_dfa_set_path(tirvo_eng_dfa_path_auto);
                EXPECT_EQ(fast, bare) << text << " round " << round;
                found += bare.size();
            }
        }
    }
    EXPECT_GT(found, 100u); // the cases do reach their situations
}

// The fingerprints above do have count states with stop sets: a count state
// without programs gets the bytes outside its counted set, a counting state
// without programs the bytes that are not quiet (for `.*a[^\n]{0,40}b` the
// restart a, the end b and the \n that kills the count).
TEST_F(CountLoop, CountAndCountingStatesGetTheirStopSets) {
    struct {
        const char *text;
        bool counting; // counting states, else count states
        const char *stop_set;
        int least; // states with that stop set, at least
        int most;  // and at most
    } cases[] = {
        {"(?I{1}).*\\n[^\\r\\n]{40}", false, "\n\r", 1, 1},
        {"(?I{5}).*a[^\\n]{0,40}b", true, "\nab", 1, 1 << 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fp_engine e(c.text);
        ASSERT_TRUE(e.ready()) << e.error;
        const tirvo_fp_dfa *dfa = &e.files[0]->dfas[0];
        ASSERT_NE(dfa->aids, nullptr);
        ASSERT_NE(dfa->aids->accel_of, nullptr);
        int with_stop_set = 0;
        for (int32_t s = dfa->first_active_state; s < dfa->num_states; ++s) {
            const bool kind = c.counting ? tirvo_fp_dfa_state_cs(dfa, s) != nullptr
                                         : tirvo_fp_dfa_state_count(dfa, s) != nullptr;
            if (!kind || dfa->aids->accel_of[s] == 0)
                continue;
            const tirvo_accel_set &set = dfa->aids->sets[dfa->aids->accel_of[s] - 1];
            EXPECT_EQ(std::string(set.bytes, set.bytes + set.n), c.stop_set);
            ++with_stop_set;
        }
        EXPECT_GE(with_stop_set, c.least);
        EXPECT_LE(with_stop_set, c.most);
    }
}

} // namespace
