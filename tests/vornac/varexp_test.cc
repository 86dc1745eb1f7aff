// vornac's variable-expression reader: the four mask arrays that conditions
// and settings fill and how they compose, conflicting comparisons, the
// $offset interval, the numbering of names, and the errors with their
// offsets.
#include "vornac/vornac_varexp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A name with a number in it.
std::string numbered(char prefix, int i) {
    // Puts the prefix before the decimal number, so ('w', 990) gives "w990"; each i gives a
    // distinct name, which the numbering test relies on to take fresh numbers.
    std::string name(1, prefix);
    name += std::to_string(i);
    return name;
}

// Each test gets its own variables table and masks, so nothing carries over between tests, while
// successive reads within one test add to the same masks.
struct reader_fixture : testing::Test {
    std::unique_ptr<vornac_variables> vars = std::make_unique<vornac_variables>();
    vornac_masks masks{};
    vornac_varexp_error error{};

    // Both init calls run before any read; the tests below show the starting state: only "ignore"
    // numbered and the offset interval [0, 0xffffffff].
    reader_fixture() {
        vornac_variables_init(vars.get());
        vornac_masks_init(&masks);
    }

    // Passes the text's bytes with their length; the result is 0 on success and -1 on failure,
    // with the message and byte offset then left in error.
    int read(const std::string &text) {
        return vornac_varexp_read(vars.get(), text.data(), text.size(), &masks, &error);
    }

    // The four bits of variable `number`, as "tested value assigned toggle".
    std::string bits(int number) const {
        std::string out;
        // Takes bit number%32 of word number/32 from each array in turn; for number 17 that is bit
        // 17 of word 0, for 1023 bit 31 of word 31.
        for (int array = 0; array < 4; ++array)
            out += (masks.words[array][number / 32] >> (number % 32)) & 1 ? '1' : '0';
        return out;
    }
};

struct mask_case {
    const char *text;
    const char *a; // bits of the first name (number 16)
    const char *b; // bits of the second name (number 17), or null
};

class MaskCase : public reader_fixture, public testing::WithParamInterface<mask_case> {};

// The read must succeed before any bit is compared; the second name's bits are checked only when
// the case gives them.
TEST_P(MaskCase, Bits) {
    ASSERT_EQ(read(GetParam().text), 0) << GetParam().text << ": " << error.message;
    EXPECT_EQ(bits(16), GetParam().a) << GetParam().text;
    if (GetParam().b) {
        EXPECT_EQ(bits(17), GetParam().b) << GetParam().text;
    }
}

// == 1 and != 0 set tested and value; == 0 and != 1 set tested alone. = 1 sets assigned, = 0 sets
// assigned and toggle, ^= 1 flips toggle, ^= 0 does nothing, and a later assignment replaces what
// came before. A # runs to the end of the line.
const mask_case mask_cases[] = {
    {"a == 1", "1100", nullptr},
    {"a != 0", "1100", nullptr},
    {"a == 0", "1000", nullptr},
    {"a != 1", "1000", nullptr},
    {"a == 1 && a != 0", "1100", nullptr},
    {"a==1&&b==0", "1100", "1000"},
    {"-> a = 1", "0010", nullptr},
    {"-> a = 0", "0011", nullptr},
    {"-> a ^= 1", "0001", nullptr},
    {"-> a ^= 0", "0000", nullptr},
    {"-> a = 1, a ^= 1", "0011", nullptr},
    {"-> a = 0, a ^= 1", "0010", nullptr},
    {"-> a ^= 1, a ^= 1", "0000", nullptr},
    {"-> a ^= 1, a = 1", "0010", nullptr},
    {"-> a = 1, a = 0", "0011", nullptr},
    {"a == 1 -> a = 0, b ^= 1", "1111", "0001"},
    {"  # a comment\n a == 1 # more\n -> b = 1 ", "1100", "0010"},
    {"", "0000", nullptr},
    {"_x9 == 1", "1100", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Expressions, MaskCase, testing::ValuesIn(mask_cases));

TEST_F(reader_fixture, ExpressionsReadIntoOneSetCompose) {
    ASSERT_EQ(read("a == 1 -> b = 1"), 0);
    ASSERT_EQ(read("a != 0 -> b ^= 1"), 0);
    // b's assignment from the first read and toggle from the second give 0011, and a's opposite
    // test is refused as conflicting even across reads.
    EXPECT_EQ(bits(16), "1100");
    EXPECT_EQ(bits(17), "0011");
    EXPECT_EQ(read("a == 0"), -1);
    EXPECT_STREQ(error.message, "conflicting comparison");
}

struct error_case {
    const char *text;
    const char *message;
    size_t offset;
};

class ErrorCase : public reader_fixture, public testing::WithParamInterface<error_case> {};

TEST_P(ErrorCase, MessageAndOffset) {
    EXPECT_EQ(read(GetParam().text), -1) << GetParam().text;
    EXPECT_STREQ(error.message, GetParam().message) << GetParam().text;
    EXPECT_EQ(error.offset, GetParam().offset) << GetParam().text;
}

// Names compare only with == or != against one digit 0 or 1; $offset takes =, <, <=, > or >= and
// is refused in settings; numbers use C bases, so 0x needs a hex digit and 09 fails at the 9. A
// premature end is reported at the text's length.
const error_case error_cases[] = {
    {"a == 1 && a == 0", "conflicting comparison", 15},
    {"a != 1 && a != 0", "conflicting comparison", 15},
    {"a ==", "expression ended prematurely", 4},
    {"a == 1 &&", "expression ended prematurely", 9},
    {"a == 1 ->", "expression ended prematurely", 9},
    {"-> a", "expression ended prematurely", 4},
    {"a", "expression ended prematurely", 1},
    {"a == 2", "unexpected character", 5},
    {"a == 10", "unexpected character", 6},
    {"a = 1", "unexpected character", 2},
    {"a == 1 & b == 1", "unexpected character", 7},
    {"a == 1 b == 1", "unexpected character", 7},
    {"-> a == 1", "unexpected character", 6},
    {"-> a = 1 b = 1", "unexpected character", 9},
    {"-> $offset = 1", "unexpected character", 3},
    {"9a == 1", "unexpected character", 0},
    {"%a == 1", "unexpected character", 0},
    {"@a == 1", "unexpected character", 0},
    {"$x == 1", "unexpected character", 1},
    {"$offs < 3", "unexpected character", 5},
    {"$offsets < 3", "unexpected character", 7},
    {"$offset == 3", "unexpected character", 9},
    {"$offset ! 3", "unexpected character", 8},
    {"$offset < x", "unexpected character", 10},
    {"$offset < 0x", "expression ended prematurely", 12},
    {"$offset < 09", "unexpected character", 11},
    {"$offset <", "expression ended prematurely", 9},
};
INSTANTIATE_TEST_SUITE_P(Texts, ErrorCase, testing::ValuesIn(error_cases));

struct offset_case {
    const char *text;
    uint32_t min, max;
};

class OffsetCase : public reader_fixture, public testing::WithParamInterface<offset_case> {};

TEST_P(OffsetCase, Interval) {
    ASSERT_EQ(read(GetParam().text), 0) << GetParam().text << ": " << error.message;
    EXPECT_EQ(masks.offset_min, GetParam().min) << GetParam().text;
    EXPECT_EQ(masks.offset_max, GetParam().max) << GetParam().text;
}

// Bounds intersect, with < and > made inclusive (< 10 gives max 9, > 10 gives min 11). Each empty
// result here reads back as min 1, max 0; a bound past 32 bits leaves the interval whole for < but
// empties it for >=.
const offset_case offset_cases[] = {
    {"", 0, 0xffffffffu},
    {"$offset < 10", 0, 9},
    {"$offset <= 10", 0, 10},
    {"$offset = 0x10", 16, 16},
    {"$offset >= 010", 8, 0xffffffffu},
    {"$offset > 10", 11, 0xffffffffu},
    {"$offset > 10 && $offset < 20", 11, 19},
    {"$offset >= 5 && $offset <= 5", 5, 5},
    {"$offset < 0", 1, 0},
    {"$offset > 4294967295", 1, 0},
    {"$offset > 20 && $offset < 10", 1, 0},
    {"$offset < 10 && $offset > 20 && $offset >= 30", 1, 0},
    {"$offset < 5 && $offset = 7", 1, 0},
    {"$offset < 99999999999", 0, 0xffffffffu},
    {"$offset >= 99999999999", 1, 0},
    {"$offset>3&&a==1->b=1", 4, 0xffffffffu},
};
INSTANTIATE_TEST_SUITE_P(Comparisons, OffsetCase, testing::ValuesIn(offset_cases));

// "ignore" is 0; names count from 16 in the order they first appear; the
// 1009th name other than "ignore" gets no number; the word count follows
// the highest number given out.
TEST_F(reader_fixture, Numbering) {
    // Before any read only "ignore" is numbered, and one 32-bit word covers it.
    EXPECT_EQ(vornac_variables_in_use(vars.get()), 1);
    EXPECT_EQ(vornac_mask_words(vars.get()), 1);
    // Numbers follow first appearance in the text, so b, in the setting, comes before a and gets
    // 16.
    ASSERT_EQ(read("ignore == 1 -> b = 1, a = 1"), 0);
    EXPECT_EQ(bits(0), "1100");
    EXPECT_EQ(vornac_variable_number(vars.get(), "ignore"), 0);
    EXPECT_EQ(vornac_variable_number(vars.get(), "b"), 16);
    EXPECT_EQ(vornac_variable_number(vars.get(), "a"), 17);
    // The count in use is one more than the highest number given out.
    EXPECT_EQ(vornac_variables_in_use(vars.get()), 18);
    EXPECT_EQ(vornac_mask_words(vars.get()), 1);

    // v0 to v13 take 18 to 31, filling the first word exactly.
    for (int i = 0; i < 14; ++i)
        vornac_variable_number(vars.get(), numbered('v', i));
    EXPECT_EQ(vornac_variables_in_use(vars.get()), 32);
    EXPECT_EQ(vornac_mask_words(vars.get()), 1);
    // v32 gets 32 only because 32 is next in order; number 32 needs a second word.
    EXPECT_EQ(vornac_variable_number(vars.get(), "v32"), 32);
    EXPECT_EQ(vornac_mask_words(vars.get()), 2);

    // Names 16..1023 are 1008 names; b, a and v0..v13, v32 took 17 of them.
    for (int i = 0; i < 1008 - 17; ++i)
        EXPECT_EQ(vornac_variable_number(vars.get(), numbered('w', i)), 33 + i);
    EXPECT_EQ(vornac_variables_in_use(vars.get()), 1024);
    EXPECT_EQ(vornac_mask_words(vars.get()), VORNAC_MASK_WORDS);
    // Asking for a known name returns its number without taking a new one.
    EXPECT_EQ(vornac_variable_number(vars.get(), "w0"), 33);
    // x would be a new name with no number left, so the whole read fails, at the offset of x.
    EXPECT_EQ(read("x == 1 -> w990 = 1"), -1);
    EXPECT_STREQ(error.message, "too many variables");
    EXPECT_EQ(error.offset, 0u);
    // A read naming only existing variables still succeeds; 1023 is bit 31 of the last word.
    ASSERT_EQ(read("-> w990 = 1"), 0);
    EXPECT_EQ(bits(1023), "0010");
}

} // namespace
