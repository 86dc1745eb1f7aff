// The worked examples of docs/language.md, run through the built programs so
// that the guide cannot drift from what they do.
//
// The guide marks its examples with fenced blocks whose info string names
// them: "fingerprint name=N" (the text of N.fp), "input name=F" (the bytes of
// the file F, written with C escapes; the block's own line ends are not part
// of the input) and "scan name=S" (commands after "$ ", each tirvo_scan
// command followed by the lines it prints). Every test writes all the files
// of the guide into a fresh folder and runs one scan block there: a word of a
// command that does not start with "-" names a file in that folder, and the
// folder is taken off the stream names the scan prints. Each tirvo_scan
// command runs as written and again with other block cuts and matcher clones,
// which must not change a line.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string guide_path = std::string(TIRVO_SOURCE_DIR) + "/docs/language.md";

// One marked block of the guide.
struct guide_block {
    std::string kind;               // "fingerprint", "input" or "scan"
    std::string name;               // the name= of the info string
    int line = 0;                   // line of the opening fence, for messages
    std::vector<std::string> lines; // the lines between the fences
};

// A command of a scan block with the lines it must print.
struct guide_command {
    std::vector<std::string> words;    // program name first
    std::vector<std::string> expected; // tirvo_scan only: its standard output
};

// Names a block in test messages.
void PrintTo(const guide_block &b, std::ostream *os) {
    *os << b.kind << " " << b.name;
}

struct guide {
    std::vector<guide_block> blocks;
    std::string error; // the first reason the guide's markup is not usable
};

// Reads the marked blocks of the guide; unmarked fenced blocks are skipped.
guide read_guide() {
    guide g;
    std::ifstream in(guide_path);
    if (!in) {
        g.error = "cannot read " + guide_path;
        return g;
    }
    std::string text;
    int number = 0;
    guide_block *open = nullptr;
    bool in_other = false;
    while (std::getline(in, text)) {
        ++number;
        const bool fence = text.rfind("```", 0) == 0;
        if (open || in_other) {
            if (fence && text == "```") {
                open = nullptr;
                in_other = false;
            } else if (open) {
                open->lines.push_back(text);
            }
            continue;
        }
        if (!fence)
            continue;
        std::istringstream info(text.substr(3));
        std::string kind, name;
        info >> kind >> name;
        if (kind != "fingerprint" && kind != "input" && kind != "scan") {
            in_other = true;
            continue;
        }
        if (name.rfind("name=", 0) != 0 || name.size() == 5) {
            g.error = "line " + std::to_string(number) + ": a " + kind + " block without a name";
            return g;
        }
        g.blocks.push_back({kind, name.substr(5), number, {}});
        open = &g.blocks.back();
    }
    if (open || in_other)
        g.error = "the guide ends inside a fenced block";
    return g;
}

const guide &the_guide() {
    static const guide g = read_guide();
    return g;
}

// The byte written as two hex digits at `at` of `line`; false when there are
// not two hex digits there.
bool hex_byte(const std::string &line, size_t at, char *byte) {
    unsigned value = 0;
    const char *end = line.data() + std::min(line.size(), at + 2);
    auto [stop, ec] = std::from_chars(line.data() + std::min(line.size(), at), end, value, 16);
    if (ec != std::errc() || static_cast<size_t>(stop - line.data()) != at + 2)
        return false;
    *byte = static_cast<char>(value);
    return true;
}

// The bytes of an input block: its lines joined without line ends, with the
// escapes \r \n \t \\ \xHH. Returns false on any other escape.
bool input_bytes(const guide_block &b, std::string *out, std::string *error) {
    for (const std::string &line : b.lines) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\') {
                out->push_back(line[i]);
                continue;
            }
            const char e = i + 1 < line.size() ? line[i + 1] : '\0';
            if (e == 'r' || e == 'n' || e == 't' || e == '\\') {
                out->push_back(e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : '\\');
                i += 1;
            } else if (char byte; e == 'x' && hex_byte(line, i + 2, &byte)) {
                out->push_back(byte);
                i += 3;
            } else {
                *error = b.name + ": unknown escape in \"" + line + "\"";
                return false;
            }
        }
    }
    return true;
}

// The path of the file a block makes: N.fp for a fingerprint, the name itself
// for an input.
std::string file_of(const guide_block &b) {
    return b.kind == "fingerprint" ? b.name + ".fp" : b.name;
}

// The commands of a scan block. Returns false when a line comes before the
// first command, follows a compile, or a command runs another program.
bool commands_of(const guide_block &b, std::vector<guide_command> *out, std::string *error) {
    for (const std::string &line : b.lines) {
        if (line.rfind("$ ", 0) == 0) {
            guide_command c;
            std::istringstream words(line.substr(2));
            for (std::string w; words >> w;)
                c.words.push_back(w);
            if (c.words.empty() || (c.words[0] != "tirvo_compile" && c.words[0] != "tirvo_scan")) {
                *error = b.name + ": not a tirvo_compile or tirvo_scan command: " + line;
                return false;
            }
            out->push_back(c);
        } else if (out->empty() || out->back().words[0] != "tirvo_scan") {
            *error = b.name + ": a line that belongs to no tirvo_scan command: " + line;
            return false;
        } else {
            out->back().expected.push_back(line);
        }
    }
    return true;
}

std::vector<guide_block> scan_blocks() {
    std::vector<guide_block> out;
    for (const guide_block &b : the_guide().blocks)
        if (b.kind == "scan")
            out.push_back(b);
    return out;
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The standard output of tirvo_scan without the engine's diagnostic events
// (lines "STREAM:OFFSET: event ..."), which are no situations and which the
// guide leaves out.
std::string without_events(const std::string &out) {
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line.compare(colon + 2, 6, "event ") == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

TEST(guide_markup, ExamplesAreWellFormedAndAllUsed) {
    const guide &g = the_guide();
    ASSERT_EQ(g.error, "");
    std::set<std::string> files, scans, used;
    int fingerprints = 0;
    for (const guide_block &b : g.blocks) {
        if (b.kind == "scan") {
            EXPECT_TRUE(scans.insert(b.name).second) << "two scan blocks named " << b.name;
            for (char c : b.name)
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                    << "scan block name " << b.name << " is not a test name";
            std::vector<guide_command> commands;
            std::string error;
            EXPECT_TRUE(commands_of(b, &commands, &error)) << error;
            for (const guide_command &c : commands)
                used.insert(c.words.begin() + 1, c.words.end());
            continue;
        }
        fingerprints += b.kind == "fingerprint";
        EXPECT_TRUE(files.insert(file_of(b)).second) << "two blocks make " << file_of(b);
        std::string bytes, error;
        if (b.kind == "input") {
            EXPECT_TRUE(input_bytes(b, &bytes, &error)) << error;
        }
    }
    for (const std::string &f : files)
        EXPECT_TRUE(used.count(f)) << f << " is never compiled or scanned";
    EXPECT_GE(scans.size(), 10u);
    EXPECT_GE(fingerprints, 10);
}

struct guide_example : ::testing::TestWithParam<guide_block> {
    temp_dir dir;

    // Writes the file of every fingerprint and input block of the guide.
    void SetUp() override {
        for (const guide_block &b : the_guide().blocks) {
            std::string bytes, error;
            if (b.kind == "fingerprint") {
                for (const std::string &line : b.lines)
                    bytes += line + "\n";
            } else if (b.kind != "input" || !input_bytes(b, &bytes, &error)) {
                continue;
            }
            ASSERT_TRUE(write_file(dir.file(file_of(b)), bytes)) << file_of(b);
        }
    }

    // The command's words as an argument list: the program's path first and
    // every word that is not an option as a file of the folder.
    std::vector<std::string> argv_of(const guide_command &c, const std::string &extra) {
        std::vector<std::string> argv = {c.words[0] == "tirvo_compile" ? TIRVO_COMPILE_PATH
                                                                       : TIRVO_SCAN_PATH};
        std::istringstream options(extra);
        for (std::string w; options >> w;)
            argv.push_back(w);
        for (size_t i = 1; i < c.words.size(); ++i)
            argv.push_back(c.words[i][0] == '-' ? c.words[i] : dir.file(c.words[i]));
        return argv;
    }
};

TEST_P(guide_example, PrintsTheLinesShown) {
    const guide_block &b = GetParam();
    std::vector<guide_command> commands;
    std::string error;
    ASSERT_TRUE(commands_of(b, &commands, &error)) << error;
    for (const guide_command &c : commands) {
        if (c.words[0] == "tirvo_compile") {
            run_result r = run_program(argv_of(c, ""));
            ASSERT_EQ(r.status, 0) << "line " << b.line << ": " << r.err;
            continue;
        }
        std::string expected;
        bool situation = false;
        for (const std::string &line : c.expected) {
            expected += line + "\n";
            situation = situation || line.find(": situation ") != std::string::npos;
        }
        for (const char *cuts : {"", "-b 1", "-b 3 --clone-every=2"}) {
            run_result r = run_program(argv_of(c, cuts));
            const std::string out = replace_all(without_events(r.out), dir.path + "/", "");
            EXPECT_EQ(out, expected) << "scan " << b.name << " (line " << b.line << ") " << cuts;
            EXPECT_EQ(r.status, situation ? 0 : 1) << b.name << " " << cuts << ": " << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Guide, guide_example, ::testing::ValuesIn(scan_blocks()),
                         [](const ::testing::TestParamInfo<guide_block> &info) {
                             return info.param.name;
                         });

} // namespace
