/*
 * Tests the bytecode instruction module: the per-opcode tables and their asserting accessors, the
 * text listing of one instruction or a whole program, the little-endian operand readers and
 * writers, the relocation list of a program record, and the checks on code and relocations read
 * from a file. Death tests match the module's assertion line, which assertion() builds from the
 * source text of the failing check and literally() escapes for regular-expression matching.
 * Listing output is caught in memory through capture, whose stream is handed to the printing
 * functions and read back with text().
 */
#include "runtime/loader/tirvo_byc_insn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// A regular expression that matches `text` literally (death-test output).
std::string literally(const std::string &text) {
    // Puts a backslash before each regular-expression metacharacter, so "t[opcode]" becomes
    // "t\[opcode\]" and matches only itself.
    std::string re;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            re += '\\';
        re += c;
    }
    return re;
}

// The assertion line of this module for the check `check`.
std::string assertion(const std::string &check) {
    // Death-test output is matched as a regular expression, so the prefix is escaped together with
    // the check text.
    return literally("tirvo_byc_insn: assertion failed: " + check);
}

// Collects what a printing function writes to a stream.
struct capture {
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream keeps the addresses of buf and len and updates them on flush and close, which
    // is why copying is deleted: a copy would share those addresses.
    FILE *stream = open_memstream(&buf, &len);

    capture() = default;
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;
    ~capture() {
        // open_memstream gives null on failure, so only an opened stream is closed; buf is freed
        // after fclose because closing can still rewrite it.
        if (stream)
            std::fclose(stream);
        std::free(buf);
    }
    std::string text() {
        // Until the stream is flushed, buf and len may not yet hold all the text written.
        std::fflush(stream);
        return std::string(buf, len);
    }
};

// ---------------------------------------------------------------------------
// Opcode tables.

struct table_case {
    // Compared with opcode, so a renumbered enumerator is caught.
    int enumerator; // the enumerator under test
    int opcode;     // its number as documented
    const char *mnemonic;
    int size;
    // Net change of the stack in bytes: PUSH64_LIT adds 8 and POP_DISCARD32 removes 4.
    int stack;
    int reads_stream;
    // Opcode of the form that works on a local variable; for example 26 maps to 38.
    int local; // local form, 0 for none
};

// A sample, not all 109 opcodes. The size includes the opcode byte, so PUSH64_LIT is 9: one opcode
// byte and an 8-byte literal.
const table_case table_cases[] = {
    {TIRVO_BYC_NOP, 1, "NOP", 1, 0, 0, 0},
    {TIRVO_BYC_NOP3, 3, "NOP3", 3, 0, 0, 0},
    {TIRVO_BYC_NOP5, 5, "NOP5", 5, 0, 0, 0},
    {TIRVO_BYC_POP_DISCARD32, 6, "POP_DISCARD32", 1, -4, 0, 0},
    {TIRVO_BYC_POP_DISCARD64, 7, "POP_DISCARD64", 1, -8, 0, 0},
    {TIRVO_BYC_OFFSET, 8, "OFFSET", 1, 4, 0, 0},
    {TIRVO_BYC_TIRVOVER, 13, "TIRVOVER", 1, 4, 0, 0},
    {TIRVO_BYC_DPORT, 14, "DPORT", 1, 4, 0, 0},
    {TIRVO_BYC_SKIP, 15, "SKIP", 4, 0, 0, 0},
    {TIRVO_BYC_POP32_SKIP_Z, 16, "POP32_SKIP_Z", 4, -4, 0, 0},
    {TIRVO_BYC_POP64_SKIP_Z, 17, "POP64_SKIP_Z", 4, -8, 0, 0},
    {TIRVO_BYC_POP32_SKIP_NZ, 18, "POP32_SKIP_NZ", 4, -4, 0, 0},
    {TIRVO_BYC_POP64_SKIP_NZ, 19, "POP64_SKIP_NZ", 4, -8, 0, 0},
    {TIRVO_BYC_SUBDFA, 20, "SUBDFA", 4, 0, 0, 0},
    {TIRVO_BYC_END, 21, "END", 1, 0, 0, 0},
    {TIRVO_BYC_END_FP_CTX, 23, "END_FP_CTX", 1, 0, 0, 0},
    {TIRVO_BYC_PUSH32_LIT, 24, "PUSH32_LIT", 5, 4, 0, 0},
    {TIRVO_BYC_PUSH64_LIT, 25, "PUSH64_LIT", 9, 8, 0, 0},
    {TIRVO_BYC_COPY32_TO1, 26, "COPY32_TO1", 4, 0, 0, 38},
    {TIRVO_BYC_COPY32_TO32, 29, "COPY32_TO32", 4, 0, 0, 41},
    {TIRVO_BYC_COPY64_TO64, 30, "COPY64_TO64", 4, 0, 0, 42},
    {TIRVO_BYC_PUSH1_TO32, 31, "PUSH1_TO32", 4, 4, 0, 43},
    {TIRVO_BYC_PUSH64_TO64, 35, "PUSH64_TO64", 4, 8, 0, 47},
    {TIRVO_BYC_SKIP_VARBIT_Z, 36, "SKIP_VARBIT_Z", 7, 0, 0, 48},
    {TIRVO_BYC_SKIP_VARBIT_NZ, 37, "SKIP_VARBIT_NZ", 7, 0, 0, 49},
    {TIRVO_BYC_LCOPY32_TO1, 38, "LCOPY32_TO1", 4, 0, 0, 0},
    {TIRVO_BYC_LPUSH16_TO32, 45, "LPUSH16_TO32", 4, 4, 0, 0},
    {TIRVO_BYC_LPUSH64_TO64, 47, "LPUSH64_TO64", 4, 8, 0, 0},
    {TIRVO_BYC_SKIP_LVARBIT_NZ, 49, "SKIP_LVARBIT_NZ", 7, 0, 0, 0},
    {TIRVO_BYC_SWAP64, 51, "SWAP64", 1, 0, 0, 0},
    {TIRVO_BYC_ZERO64, 53, "ZERO64", 1, 8, 0, 0},
    {TIRVO_BYC_SID, 54, "SID", 1, -4, 0, 0},
    {TIRVO_BYC_SID_LIT, 55, "SID_LIT", 5, 0, 0, 0},
    {TIRVO_BYC_CRC, 56, "CRC", 1, -8, 1, 0},
    {TIRVO_BYC_SKIP_STREAM, 57, "SKIP_STREAM", 1, -8, 1, 0},
    {TIRVO_BYC_PARSE32_BE, 58, "PARSE32_BE", 1, -4, 1, 0},
    {TIRVO_BYC_PARSE64_LE, 61, "PARSE64_LE", 1, -4, 1, 0},
    {TIRVO_BYC_PARSE_DEC, 62, "PARSE_DEC", 1, -8, 1, 0},
    {TIRVO_BYC_PARSE_INT, 65, "PARSE_INT", 1, -8, 1, 0},
    {TIRVO_BYC_RMDFA, 66, "RMDFA", 4, 0, 0, 0},
    {TIRVO_BYC_SHLEFT32, 67, "SHLEFT32", 1, -4, 0, 0},
    {TIRVO_BYC_NEGATE32, 71, "NEGATE32", 1, 0, 0, 0},
    {TIRVO_BYC_NEQ32, 75, "NEQ32", 1, -4, 0, 0},
    {TIRVO_BYC_DEC32, 77, "DEC32", 1, 0, 0, 0},
    {TIRVO_BYC_BITWISE_OR32, 85, "BITWISE_OR32", 1, -4, 0, 0},
    {TIRVO_BYC_BITWISE_COMPLEMENT32, 86, "BITWISE_COMPLEMENT32", 1, 0, 0, 0},
    {TIRVO_BYC_SHLEFT64, 87, "SHLEFT64", 1, -8, 0, 0},
    {TIRVO_BYC_LESS64, 89, "LESS64", 1, -8, 0, 0},
    {TIRVO_BYC_NEGATE64, 91, "NEGATE64", 1, 0, 0, 0},
    {TIRVO_BYC_EQ64, 94, "EQ64", 1, -8, 0, 0},
    {TIRVO_BYC_INC64, 96, "INC64", 1, 0, 0, 0},
    {TIRVO_BYC_DEC64, 97, "DEC64", 1, 0, 0, 0},
    {TIRVO_BYC_REMAINDER64, 100, "REMAINDER64", 1, -8, 0, 0},
    {TIRVO_BYC_BITWISE_COMPLEMENT64, 106, "BITWISE_COMPLEMENT64", 1, 0, 0, 0},
    {TIRVO_BYC_LOGICAL_COMPLEMENT, 107, "LOGICAL_COMPLEMENT", 1, 0, 0, 0},
    {TIRVO_BYC_CAST32_TO64, 108, "CAST32_TO64", 1, 4, 0, 0},
    {TIRVO_BYC_CAST64_TO32, 109, "CAST64_TO32", 1, -4, 0, 0},
};

TEST(BycTables, SampleOfOpcodesMatchesTheInstructionTable) {
    for (const table_case &c : table_cases) {
        SCOPED_TRACE(c.mnemonic);
        EXPECT_EQ(c.enumerator, c.opcode);
        EXPECT_STREQ(tirvo_byc_mnemonic(c.opcode), c.mnemonic);
        EXPECT_EQ(tirvo_byc_instruction_size(c.opcode), c.size);
        EXPECT_EQ(tirvo_byc_stack_size_change(c.opcode), c.stack);
        // No accessor is used for reads_stream, so the table is indexed directly.
        EXPECT_EQ(tirvo_byc_reads_stream_table[c.opcode], c.reads_stream);
        EXPECT_EQ(tirvo_byc_change_to_local(c.opcode), c.local);
        EXPECT_TRUE(tirvo_opcode_valid(c.opcode));
    }
}

TEST(BycTables, DefinedAndUndefinedOpcodes) {
    // Covers every byte value: 1 to 109 are defined, and 0 and 110 to 255 must look undefined in
    // every table.
    for (int op = 0; op <= 255; ++op) {
        SCOPED_TRACE(op);
        bool defined = op >= 1 && op <= 109;
        EXPECT_EQ(tirvo_opcode_valid(op), defined);
        // An undefined opcode is marked by size 0, a null mnemonic and the stack sentinel.
        EXPECT_EQ(tirvo_byc_instruction_size_table[op] != 0, defined);
        EXPECT_EQ(tirvo_byc_mnemonic_table[op] != nullptr, defined);
        EXPECT_EQ(tirvo_byc_stack_size_change_table[op] != TIRVO_BYC_STACK_SIZE_CHANGE_INVALID,
                  defined);
        // Inside 0 to 255, change_to_local returns TIRVO_BYC_UNDEFINED for an undefined opcode
        // instead of asserting.
        if (!defined) {
            EXPECT_EQ(tirvo_byc_reads_stream_table[op], 0);
            EXPECT_EQ(tirvo_byc_change_to_local(op), TIRVO_BYC_UNDEFINED);
        }
    }
    // -100 is the sentinel; no defined opcode in the sample has a stack change below -8.
    EXPECT_EQ(TIRVO_BYC_STACK_SIZE_CHANGE_INVALID, -100);
    // tirvo_opcode_valid answers false for values outside the byte range instead of asserting.
    EXPECT_FALSE(tirvo_opcode_valid(-1));
    EXPECT_FALSE(tirvo_opcode_valid(256));
}

// Only CRC, SKIP_STREAM and the parse instructions 58 to 65 read the stream;
// only the twelve shared variable instructions 26 to 37 have local forms, and
// those are 38 to 49 in the same order.
TEST(BycTables, StreamReadersAndLocalForms) {
    for (int op = 1; op <= 109; ++op) {
        SCOPED_TRACE(op);
        // The range 56 to 65 is CRC at 56, SKIP_STREAM at 57 and the parse instructions 58 to 65.
        EXPECT_EQ(tirvo_byc_reads_stream_table[op], op >= 56 && op <= 65 ? 1 : 0);
        // For example 26 maps to 38 and 37 to 49; the local forms 38 to 49 map to 0.
        EXPECT_EQ(tirvo_byc_change_to_local(op), op >= 26 && op <= 37 ? op + 12 : 0);
    }
}

// ---------------------------------------------------------------------------
// Accessors refuse undefined opcodes.

enum accessor { acc_size, acc_mnemonic, acc_stack, acc_local };

// The result is thrown away; this is only called inside EXPECT_DEATH to trigger the accessor's
// assertion.
void call(accessor a, int opcode) {
    switch (a) {
    case acc_size:
        (void)tirvo_byc_instruction_size(opcode);
        break;
    case acc_mnemonic:
        (void)tirvo_byc_mnemonic(opcode);
        break;
    case acc_stack:
        (void)tirvo_byc_stack_size_change(opcode);
        break;
    case acc_local:
        (void)tirvo_byc_change_to_local(opcode);
        break;
    }
}

struct refusal_case {
    accessor a;
    int opcode;
    // Source text of the check that is expected to fail.
    const char *check;
};

// This check runs before any table is indexed, so -1, 256 and 1000 fail here rather than on a
// table lookup.
const char range_check[] = "opcode >= 0 && opcode <= 255";
const char size_check[] = "__tirvo_byc_instruction_size[opcode] != 0";
const char mnemonic_check[] = "__tirvo_byc_mnemonic[opcode] != NULL";
const char stack_check[] =
    "__tirvo_byc_stack_size_change[opcode] != TIRVO_BYC_STACK_SIZE_CHANGE_INVALID";

// acc_local has only out-of-range cases, because inside the byte range it returns
// TIRVO_BYC_UNDEFINED instead of dying.
const refusal_case refusal_cases[] = {
    {acc_size, 0, size_check},           {acc_size, 110, size_check},
    {acc_size, 255, size_check},         {acc_size, -1, range_check},
    {acc_size, 256, range_check},        {acc_mnemonic, 0, mnemonic_check},
    {acc_mnemonic, 110, mnemonic_check}, {acc_mnemonic, 200, mnemonic_check},
    {acc_mnemonic, -5, range_check},     {acc_stack, 0, stack_check},
    {acc_stack, 110, stack_check},       {acc_stack, 255, stack_check},
    {acc_stack, 1000, range_check},      {acc_local, -1, range_check},
    {acc_local, 256, range_check},
};

TEST(BycAccessorsDeathTest, RefuseUndefinedOpcodes) {
    for (const refusal_case &c : refusal_cases) {
        SCOPED_TRACE(testing::Message() << "accessor " << c.a << ", opcode " << c.opcode);
        // Each case runs in a child process, and the pattern may match anywhere in its error
        // output.
        EXPECT_DEATH(call(c.a, c.opcode), assertion(c.check));
    }
}

// ---------------------------------------------------------------------------
// Instruction listing.

struct listing_case {
    bytes code;
    const char *text;
    // How many bytes the cursor moves, which is the instruction's size.
    int advance;
};

// Each mnemonic is padded to 16 columns, with a single space after longer ones such as
// BITWISE_COMPLEMENT32. Operands are printed as unsigned little-endian decimals, so 0x34, 0x12, 0
// gives 4660. Skip distances get "FW". SKIP_VARBIT has two 3-byte operands: 0, 1, 0 gives 256 and
// 0, 0, 1 gives 65536. NOP fillers print no operands but still step over their bytes.
const listing_case listing_cases[] = {
    {{24, 5, 0, 0, 0}, "PUSH32_LIT      5", 5},
    {{24, 0xff, 0xff, 0xff, 0xff}, "PUSH32_LIT      4294967295", 5},
    {{15, 4, 0, 0}, "SKIP            FW 4", 4},
    {{19, 0xff, 0xff, 0xff}, "POP64_SKIP_NZ   FW 16777215", 4},
    {{36, 2, 0, 0, 7, 0, 0}, "SKIP_VARBIT_Z   2, FW 7", 7},
    {{49, 0, 1, 0, 0, 0, 1}, "SKIP_LVARBIT_NZ 256, FW 65536", 7},
    {{5, 4, 3, 2, 1}, "NOP5            ", 5},
    {{2, 1}, "NOP2            ", 2},
    {{1}, "NOP             ", 1},
    {{21}, "END             ", 1},
    {{86}, "BITWISE_COMPLEMENT32 ", 1},
    {{25, 8, 7, 6, 5, 4, 3, 2, 1}, "PUSH64_LIT      72623859790382856", 9},
    {{25, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     "PUSH64_LIT      18446744073709551615",
     9},
    {{20, 0x34, 0x12, 0}, "SUBDFA          4660", 4},
    {{66, 1, 0, 0}, "RMDFA           1", 4},
    {{44, 0x10, 0, 1}, "LPUSH8_TO32     65552", 4},
    {{30, 7, 0, 0}, "COPY64_TO64     7", 4},
    {{55, 0x78, 0x56, 0x34, 0x12}, "SID_LIT         305419896", 5},
};

TEST(BycListing, OneInstructionPerCase) {
    for (const listing_case &c : listing_cases) {
        SCOPED_TRACE(c.text);
        // Trailing bytes show that the cursor stops right after the instruction.
        bytes code = c.code;
        code.push_back(0xee);
        code.push_back(0xee);
        capture out;
        // The cursor is passed by address, so the printer can move it past the instruction it
        // printed.
        const uint8_t *cursor = code.data();
        tirvo_byc_print_instruction(out.stream, &cursor);
        EXPECT_EQ(out.text(), c.text);
        EXPECT_EQ(cursor - code.data(), c.advance);
    }
}

TEST(BycListing, WholeProgramWithPositions) {
    // PUSH32_LIT at 0 is 5 bytes, COPY32_TO32 at 5 is 4 and SKIP at 9 is 4, which leaves the end
    // at 13. The last line gives that end position with no instruction after it.
    const bytes code = {24, 5, 0, 0, 0, 29, 0, 0, 0, 15, 0, 0, 0};
    capture out;
    // The prefix starts every line, and each position is shown as four decimal digits and a colon.
    tirvo_byc_print_code(out.stream, code.data(), static_cast<int32_t>(code.size()), "    ");
    EXPECT_EQ(out.text(), "    0000: PUSH32_LIT      5\n"
                          "    0005: COPY32_TO32     0\n"
                          "    0009: SKIP            FW 0\n"
                          "    0013:\n");
    capture empty;
    // A null program of length 0 prints only the end-position line.
    tirvo_byc_print_code(empty.stream, nullptr, 0, "");
    EXPECT_EQ(empty.text(), "0000:\n");
}

TEST(BycListingDeathTest, UndefinedOrTruncatedInstructions) {
    // The mnemonic assertion fires for these bytes; the nine-byte buffer is as long as the longest
    // instruction.
    for (uint8_t op : {uint8_t{0}, uint8_t{110}, uint8_t{255}}) {
        const uint8_t code[] = {op, 0, 0, 0, 0, 0, 0, 0, 0};
        const uint8_t *cursor = code;
        EXPECT_DEATH(tirvo_byc_print_instruction(stdout, &cursor), assertion(mnemonic_check));
    }
    // PUSH32_LIT needs 5 bytes but only 3 are present, so print_code fails its own size check.
    const uint8_t truncated[] = {24, 5, 0};
    EXPECT_DEATH(tirvo_byc_print_code(stdout, truncated, 3, ""),
                 assertion("tirvo_byc_instruction_size_at(code, len, pos) != 0"));
}

// ---------------------------------------------------------------------------
// Operand readers and writers.

// Every width at every alignment: the bytes land least significant first,
// the neighbours stay untouched and the reader gives the value back.
TEST(BycOperands, FixedWidthRoundTripAtEveryOffset) {
    // Bytes of the test value, least significant first.
    const uint8_t le[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    for (int width : {1, 2, 3, 4, 8}) {
        for (int off = 0; off < 8; ++off) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << off);
            // 24 bytes hold offset 7 plus width 8 with guard bytes after it.
            uint8_t buf[24];
            std::fill(std::begin(buf), std::end(buf), uint8_t{0xee});
            uint8_t *p = buf + off;
            uint64_t got = 0;
            switch (width) {
            case 1:
                tirvo_byc_write_u8(p, 0x01);
                got = tirvo_byc_read_u8(p);
                EXPECT_EQ(got, 0x01u);
                break;
            case 2:
                tirvo_byc_write_u16(p, 0x0201);
                got = tirvo_byc_read_u16(p);
                EXPECT_EQ(got, 0x0201u);
                break;
            case 3:
                tirvo_byc_write_u24(p, 0xff030201); // the top byte is dropped
                got = tirvo_byc_read_u24(p);
                EXPECT_EQ(got, 0x030201u);
                break;
            case 4:
                tirvo_byc_write_u32(p, 0x04030201);
                got = tirvo_byc_read_u32(p);
                EXPECT_EQ(got, 0x04030201u);
                break;
            case 8:
                tirvo_byc_write_u64(p, 0x0807060504030201);
                got = tirvo_byc_read_u64(p);
                EXPECT_EQ(got, 0x0807060504030201u);
                break;
            }
            for (int i = 0; i < 24; ++i) {
                // k is the position inside the written value; any byte outside it must still be
                // 0xee.
                int k = i - off;
                EXPECT_EQ(buf[i], k >= 0 && k < width ? le[k] : 0xee) << "byte " << i;
            }
        }
    }
}

TEST(BycOperands, HighBitsAndGenericWidths) {
    // 0xff and 0x80 have the high bit set, and the expected values show reads do not sign-extend.
    const uint8_t b[] = {0xff, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(tirvo_byc_read_u24(b), 0x1180ffu);
    EXPECT_EQ(tirvo_byc_read_u32(b + 1), 0x33221180u);
    EXPECT_EQ(tirvo_byc_read_u64(b + 1), 0x7766554433221180u);

    // Entry n-1 is the low n bytes of 0x8877665544332211.
    const uint64_t expect[] = {0x11,         0x2211,         0x332211,         0x44332211,
                               0x5544332211, 0x665544332211, 0x77665544332211, 0x8877665544332211};
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        uint8_t buf[11];
        std::fill(std::begin(buf), std::end(buf), uint8_t{0xee});
        tirvo_byc_write_le(buf + 1, n, 0x8877665544332211);
        EXPECT_EQ(buf[0], 0xee);
        EXPECT_EQ(buf[1], 0x11);
        // The value's bytes are 0x11, 0x22, and so on, so the last byte written is 0x11 times n; n
        // = 3 gives 0x33.
        EXPECT_EQ(buf[n], static_cast<uint8_t>(0x11 * n));
        EXPECT_EQ(buf[n + 1], 0xee);
        EXPECT_EQ(tirvo_byc_read_le(buf + 1, n), expect[n - 1]);
    }
}

TEST(BycOperands, NopFillerCountsDown) {
    // A filler of n bytes starts with opcode n, which is the NOP of that size, then counts down.
    const bytes expect[] = {{1}, {2, 1}, {3, 2, 1}, {4, 3, 2, 1}, {5, 4, 3, 2, 1}};
    for (int n = 1; n <= 5; ++n) {
        uint8_t buf[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
        tirvo_byc_write_nop(buf, n);
        EXPECT_EQ(bytes(buf, buf + n), expect[n - 1]);
        EXPECT_EQ(buf[n], 0xee);
        // The first byte alone gives the size, so the whole filler decodes as one instruction.
        EXPECT_EQ(tirvo_byc_instruction_size(buf[0]), n);
    }
}

// ---------------------------------------------------------------------------
// Program record.

TEST(BycProgram, RelocationEntriesKeepTheirOrder) {
    uint8_t buf[32] = {};
    tirvo_bycp p;
    tirvo_bycp_init(&p, buf, 32);
    EXPECT_EQ(p.byc, buf);
    EXPECT_EQ(p.byc_len, 0);
    EXPECT_EQ(p.byc_size, 32);
    EXPECT_TRUE(dl_list_empty(&p.relocs));
    // Set by hand so that positions 1, 6 and 13 fall inside the program.
    p.byc_len = 20;
    // Only its address is compared; it is never read.
    auto *var = reinterpret_cast<tirvo_variable *>(buf + 31); // any distinct address
    // The entries are owned by the caller; add_rle only links them into p.relocs, so they must
    // outlive the list.
    rle a{}, b{}, c{};
    tirvo_bycp_add_rle(&p, &a, 1, tirvo_fp_reloc_type_sid_literal, nullptr);
    tirvo_bycp_add_rle(&p, &b, 6, tirvo_fp_reloc_type_variable, var);
    tirvo_bycp_add_rle(&p, &c, 13, tirvo_fp_reloc_type_regex_entry_id, nullptr);
    std::vector<const rle *> got;
    dl_list_for_each(it, &p.relocs) got.push_back(dl_list_entry(it, rle, list));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], &a);
    EXPECT_EQ(got[1], &b);
    EXPECT_EQ(got[2], &c);
    EXPECT_EQ(b.pos, 6);
    // As numbers, variable is 3 and regex_entry_id is 2.
    EXPECT_EQ(b.type, 3);
    EXPECT_EQ(b.variable, var);
    EXPECT_EQ(c.type, 2);
}

TEST(BycProgramDeathTest, RelocationPositionsAscend) {
    uint8_t buf[16] = {};
    tirvo_bycp p;
    tirvo_bycp_init(&p, buf, 16);
    p.byc_len = 16;
    rle a{}, b{};
    tirvo_bycp_add_rle(&p, &a, 6, tirvo_fp_reloc_type_sid_literal, nullptr);
    // Positions must strictly ascend, so adding a second entry at 6 hits the assertion.
    EXPECT_DEATH(tirvo_bycp_add_rle(&p, &b, 6, tirvo_fp_reloc_type_sid_literal, nullptr),
                 assertion("dl_list_entry(last, rle, list)->pos < pos"));
}

// ---------------------------------------------------------------------------
// Checks of code read from a file.

struct code_case {
    const char *what;
    bytes code;
    bool valid;
};

// A skip distance counts from the end of the skip instruction, and landing exactly on the code's
// end is allowed. For example, {15, 2, 0, 0, 1, 24, ...} ends its skip at byte 4, goes 2 further
// to byte 6, and lands inside PUSH32_LIT's operand. The bit test with distance 5 goes from byte 7
// to byte 12, which is the final NOP. The operand of a variable instruction is never taken as a
// target.
const code_case code_cases[] = {
    {"empty program", {}, true},
    {"one whole instruction", {24, 5, 0, 0, 0}, true},
    {"truncated literal", {24, 5, 0, 0}, false},
    {"opcode 0", {0}, false},
    {"opcode 110", {1, 110}, false},
    {"opcode 255", {1, 255}, false},
    {"skip 0 to the end", {15, 0, 0, 0}, true},
    {"skip onto the end", {15, 1, 0, 0, 1}, true},
    {"skip past the end", {15, 2, 0, 0, 1}, false},
    {"skip onto an instruction", {15, 1, 0, 0, 1, 24, 0, 0, 0, 0}, true},
    {"skip into an operand", {15, 2, 0, 0, 1, 24, 0, 0, 0, 0}, false},
    {"largest skip", {16, 0xff, 0xff, 0xff}, false},
    {"bit test onto an instruction", {36, 0, 0, 0, 5, 0, 0, 24, 0, 0, 0, 0, 1}, true},
    {"bit test into an operand", {36, 0, 0, 0, 4, 0, 0, 24, 0, 0, 0, 0, 1}, false},
    {"local bit test past the end", {48, 0, 0, 0, 1, 0, 0}, false},
    {"variable operand is no skip", {29, 0xff, 0xff, 0xff}, true},
};

TEST(BycCheck, CodeStructureAndSkipTargets) {
    for (const code_case &c : code_cases) {
        SCOPED_TRACE(c.what);
        // Sized one past the code, so the end position also has a slot.
        bytes starts(c.code.size() + 1, 0xee);
        EXPECT_EQ(
            tirvo_byc_code_valid(c.code.data(), static_cast<int32_t>(c.code.size()), starts.data()),
            c.valid);
    }
}

TEST(BycCheck, InstructionSizeAt) {
    const bytes code = {24, 5, 0, 0, 0, 15, 0, 0};
    const int32_t len = static_cast<int32_t>(code.size());
    // Instead of asserting, size_at returns 0 for an undefined opcode, a position outside 0 to
    // len-1, or an instruction running past len. At 5, SKIP needs 4 bytes but only 3 remain.
    EXPECT_EQ(tirvo_byc_instruction_size_at(code.data(), len, 0), 5);
    EXPECT_EQ(tirvo_byc_instruction_size_at(code.data(), len, 5), 0); // runs past the end
    // size_at does not know where instructions begin: byte 1 is an operand, yet it decodes as NOP5
    // and fits in the code.
    EXPECT_EQ(tirvo_byc_instruction_size_at(code.data(), len, 1), 5); // opcode 5 is NOP5
    EXPECT_EQ(tirvo_byc_instruction_size_at(code.data(), len, 2), 0); // opcode 0
    EXPECT_EQ(tirvo_byc_instruction_size_at(code.data(), len, -1), 0);
    EXPECT_EQ(tirvo_byc_instruction_size_at(code.data(), len, len), 0);
}

struct reloc_case {
    int32_t pos;
    int32_t type;
    bool valid;
};

TEST(BycCheck, RelocationsPointAfterTheRightOpcode) {
    // 0 PUSH32_LIT 29, 5 COPY32_TO32, 9 SID_LIT, 14 SUBDFA, 18 LPUSH8_TO32,
    // 22 RMDFA, 26 SKIP_VARBIT_NZ; 33 bytes.
    const bytes code = {24, 29, 0, 0, 0, 29, 0, 0, 0, 55, 7, 0, 0, 0, 20, 1, 0,
                        0,  44, 0, 0, 0, 66, 2, 0, 0, 37, 0, 0, 0, 0, 0,  0};
    const int32_t len = static_cast<int32_t>(code.size());
    bytes starts(code.size() + 1);
    // reloc_valid uses the starts array that code_valid fills, so code_valid must run first.
    ASSERT_TRUE(tirvo_byc_code_valid(code.data(), len, starts.data()));
    // A relocation points at the byte just after an opcode that suits its type: a shared-variable
    // instruction for variable, SID_LIT for sid_literal, and SUBDFA or RMDFA for regex_entry_id.
    // Position 0 has no opcode before it, 34 is beyond the code, and types 0 and 4 are not
    // accepted.
    const reloc_case cases[] = {
        {6, tirvo_fp_reloc_type_variable, true},
        {6, tirvo_fp_reloc_type_sid_literal, false},
        {10, tirvo_fp_reloc_type_sid_literal, true},
        {15, tirvo_fp_reloc_type_regex_entry_id, true},
        {23, tirvo_fp_reloc_type_regex_entry_id, true},
        {27, tirvo_fp_reloc_type_variable, true},
        {19, tirvo_fp_reloc_type_variable, false}, // already a local form
        {1, tirvo_fp_reloc_type_variable, false},  // PUSH32_LIT has no variable
        {2, tirvo_fp_reloc_type_variable, false}, // byte 1 looks like COPY32_TO32 but is an operand
        {0, tirvo_fp_reloc_type_variable, false},
        {34, tirvo_fp_reloc_type_variable, false},
        {-3, tirvo_fp_reloc_type_variable, false},
        {6, 0, false},
        {6, 4, false},
    };
    for (const reloc_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << ", type " << c.type);
        EXPECT_EQ(tirvo_byc_reloc_valid(code.data(), len, starts.data(), c.pos, c.type), c.valid);
    }
}

} // namespace
