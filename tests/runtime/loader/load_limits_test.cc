// The loader's limits: a file that inflates beyond the limit, one whose DFAs
// have more states in all than allowed, and one whose tables need more
// memory than allowed are refused with code 17 and a message that names the
// limit, before the bytes beyond the limit are inflated, read, written or
// allocated. Files just inside the limits load.
#include "runtime/loader/tirvo_load.h"
#include "runtime/loader/tirvo_load_extent.h"
#include "tests/runtime/loader/alloc_counter.h"
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/runtime/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct load_limits_test : loader_fixture {
    void TearDown() override {
        tirvo_load_set_limits(nullptr);
        loader_fixture::TearDown();
    }

    // Sets the limits; 0 keeps a default.
    static void set(uint64_t inflated, uint64_t states, uint64_t memory) {
        const tirvo_load_limits l = {inflated, states, memory};
        tirvo_load_set_limits(&l);
    }

    // Loads `bytes`; returns the result and, on failure, the message before
    // the final "could not load" line.
    int result(const std::string &bytes, std::string *message) {
        tirvo_fingerprint *fp = nullptr;
        const int code = load(bytes, &fp);
        tirvo_free_fingerprint(fp);
        std::string text = read_all(err);
        const std::string last =
            "could not load fingerprint file test.fp: 17 (Load limit exceeded)\n";
        if (code == 17 && text.size() >= last.size() &&
            text.compare(text.size() - last.size(), last.size(), last) == 0)
            text.resize(text.size() - last.size());
        *message = text;
        std::fseek(err, 0, SEEK_SET);
        return code;
    }
};

// A file of no DFA whose header follows `n` records of an unknown kind of
// 60000 zero bytes each: the loader inflates and skips them all.
std::string skipped_records_file(int n) {
    std::string padding;
    fp_test_record r;
    fp_test_record_begin(&r, 99);
    const std::string zeros(60000, '\0');
    fp_test_record_bytes(&r, LN_TIRVO_VARIABLE_NAME, zeros.data(), zeros.size());
    const std::string record = fp_test_record_end(&r);
    for (int i = 0; i < n; ++i)
        padding += record;
    return fp_test_gzip(padding + fp_test_records(fp_test_file{}));
}

// A file of `num_dfas` DFAs of `states` states each.
std::string dfas_file(int num_dfas, int32_t states) {
    fp_test_file f;
    for (int i = 0; i < num_dfas; ++i) {
        f.dfas.push_back(fp_test_self_loop_dfa(states, false));
        f.dfas.back().id = i;
    }
    return fp_test_gzip(fp_test_records(f));
}

// A file whose only DFA claims `states` states and has no state record.
std::string claim_file(int32_t states) {
    fp_test_file f;
    fp_test_dfa d = fp_test_self_loop_dfa(1, false);
    d.states.clear();
    d.num_states = states;
    f.dfas = {d};
    return fp_test_gzip(fp_test_records(f));
}

TEST_F(load_limits_test, DefaultsKeepALoadBelowOneGigabyte) {
    tirvo_load_limits l;
    tirvo_load_get_limits(&l);
    EXPECT_EQ(l.max_inflated_bytes, 256u << 20);
    EXPECT_EQ(l.max_total_states, 1000000u);
    EXPECT_EQ(l.max_memory_bytes, 768u << 20);
    // A field of 0 takes its default.
    set(5, 0, 7);
    tirvo_load_get_limits(&l);
    EXPECT_EQ(l.max_inflated_bytes, 5u);
    EXPECT_EQ(l.max_total_states, 1000000u);
    EXPECT_EQ(l.max_memory_bytes, 7u);
}

TEST_F(load_limits_test, InflatedSize) {
    const std::string file = skipped_records_file(40); // 2.4 MB inflated
    ASSERT_LT(file.size(), 100000u);
    std::string message;
    set(1 << 20, 0, 0);
    EXPECT_EQ(result(file, &message), 17);
    EXPECT_EQ(message,
              "fingerprint file test.fp inflates to more than 1048576 bytes (load limit)\n");
    set(3 << 20, 0, 0);
    EXPECT_EQ(result(file, &message), 0) << message;
}

TEST_F(load_limits_test, TotalStatesOverAllDfas) {
    const std::string file = dfas_file(3, 500);
    std::string message;
    set(0, 1499, 0);
    EXPECT_EQ(result(file, &message), 17);
    EXPECT_EQ(message, "fingerprint file test.fp has more than 1499 states (load limit)\n");
    set(0, 1500, 0);
    EXPECT_EQ(result(file, &message), 0) << message;
}

TEST_F(load_limits_test, MemoryOfTheTables) {
    // 2000 states of 16-bit rows: 2000 x (512 + 32) bytes of tables and
    // records, and a few hundred bytes of other tables.
    const std::string file = dfas_file(1, 2000);
    std::string message;
    set(0, 0, 2000 * 544);
    EXPECT_EQ(result(file, &message), 17);
    EXPECT_EQ(message,
              "fingerprint file test.fp needs more than 1088000 bytes of memory (load limit)\n");
    set(0, 0, 2000 * 544 + 4096);
    EXPECT_EQ(result(file, &message), 0) << message;
}

// The state count of a DFA record is checked against the limits before any
// state is read: a record that claims many states and is followed by none
// fails on the limit, not at the end of the file, and nothing was allocated
// for the states.
TEST_F(load_limits_test, ClaimedStatesAreRefusedBeforeTheyAreRead) {
    std::string message;
    install_counting_allocators();
    EXPECT_EQ(result(claim_file(16000000), &message), 17);
    EXPECT_EQ(message, "fingerprint file test.fp has more than 1000000 states (load limit)\n");
    set(0, 16000000, 0);
    EXPECT_EQ(result(claim_file(16000000), &message), 17);
    EXPECT_EQ(message,
              "fingerprint file test.fp needs more than 805306368 bytes of memory (load limit)\n");
    EXPECT_EQ(counter.obtains[tirvo_alloc_kind_state_data], 0);
    EXPECT_TRUE(counter.live.empty());
    restore_default_allocators();
    // Within the limits the same file fails where its states should be.
    EXPECT_EQ(result(claim_file(1000), &message), 4);
}

// What a load holds beyond the fingerprint record, per item of the file: a
// 16-bit DFA state is a 512-byte table row and a 32-byte record, a state of
// a DFA of more than 65536 states a 1024-byte row and a record, an id kept
// outside its record 4 bytes, count information 48 bytes, names and code
// their bytes.
struct extent_case {
    const char *name;
    void (*fill)(tirvo_load_extent *);
    uint64_t bytes; // beyond the fingerprint record
};

const extent_case extent_cases[] = {
    {"Nothing", [](tirvo_load_extent *) {}, 0},
    {"NarrowDfa", [](tirvo_load_extent *e) { EXPECT_FALSE(tirvo_load_extent_add_dfa(e, 65536)); },
     65536 * 544},
    {"WideDfa", [](tirvo_load_extent *e) { EXPECT_TRUE(tirvo_load_extent_add_dfa(e, 65537)); },
     65537 * 1056},
    {"IdsAndCounts",
     [](tirvo_load_extent *e) {
         e->overflow_ids = 3;
         e->counts = 2;
     },
     3 * 4 + 2 * 48},
    {"NamesCodeAndRelocations",
     [](tirvo_load_extent *e) {
         e->name_bytes = 6;
         e->code_bytes = 11;
         e->relocs = 2;
     },
     6 + 11 + 2 * sizeof(tirvo_fp_reloc)},
    {"Tables",
     [](tirvo_load_extent *e) {
         e->variables = 2;
         e->programs = 3;
         e->situations = 5;
         e->dfas = 1;
     },
     2 * sizeof(tirvo_fp_variable) + 3 * sizeof(tirvo_fp_bycp) + 5 * 4 + sizeof(tirvo_fp_dfa)},
};

class LoadExtent : public testing::TestWithParam<extent_case> {};

TEST_P(LoadExtent, MemoryIsTheFingerprintRecordAndWhatTheFileAdds) {
    tirvo_load_extent e{};
    GetParam().fill(&e);
    EXPECT_EQ(tirvo_load_memory_bytes(&e), sizeof(tirvo_fingerprint) + GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Items, LoadExtent, testing::ValuesIn(extent_cases),
                         [](const testing::TestParamInfo<extent_case> &i) {
                             return std::string(i.param.name);
                         });

// Ids stay inside the 32-byte state record while they fit behind its used
// part: 12 bytes in a low-level DFA, 20 with 16-bit and 28 with 32-bit
// special-symbol targets.
TEST(LoadExtentIds, TheMostIdsThatFitTheRecord) {
    const struct {
        bool low_level, wide;
        uint32_t most; // ids that still fit
    } layouts[] = {{true, false, 4}, {true, true, 4}, {false, false, 2}, {false, true, 0}};
    for (const auto &l : layouts) {
        SCOPED_TRACE(testing::Message() << "low " << l.low_level << " wide " << l.wide);
        EXPECT_TRUE(tirvo_load_ids_in_record(l.low_level, l.wide, l.most));
        EXPECT_FALSE(tirvo_load_ids_in_record(l.low_level, l.wide, l.most + 1));
    }
}

} // namespace
