// Runs a program as a child process for the program tests: feeds it a
// standard input, captures its standard output and standard error separately
// and reports how it ended.
#ifndef TIRVO_TESTS_SUPPORT_RUN_PROGRAM_H
#define TIRVO_TESTS_SUPPORT_RUN_PROGRAM_H

#include <string>
#include <vector>

struct run_result {
    int status = -1; // exit status, or -1 when the child did not exit normally
    int signal = 0;  // the signal that ended the child, or 0
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs `argv` (argv[0] is the program path; no shell is involved) with
// `input` as its standard input and returns what it printed and how it ended.
// A child that exits without reading all of `input` is ordinary. There is no
// time limit (a result must not depend on how busy the machine is): a child
// that hangs is ended with its test by the test driver's limit.
run_result run_program(const std::vector<std::string> &argv, const std::string &input = "");

#endif
