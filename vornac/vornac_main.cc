// vornac: compiles one first-generation fingerprint into one DFA and stores
// it in the old DFA format.
//
// One pass: options, input, an optional syntax check that ends the run, a
// syntax parse, in console mode (-VGR) a progress thread, the compile, an
// optional store, exit. Every usage and input error prints its message, the
// usage text and ends with status 1; a syntax error while compiling ends
// with 3, a store failure in console mode with 2. A failed allocation of
// the situation-identifier array ends with -1, which a shell sees as 255.
//
// The progress thread prints the largest state count seen once a second. It
// must not be cancelled while it may hold the standard output's lock, so it
// sleeps on a condition variable with a one-second timeout and the main
// thread stops it by setting a flag, signalling and joining.
#include "vornac/vornac_build.h"
#include "vornac/vornac_parse.h"
#include "vornac/vornac_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

constexpr const char *USAGE = "usage: vornac [options] [-i id sids]\n"
                              "  -VGR     : VGR friendly output\n"
                              "  -S       : Syntax check\n"
                              "  -l regex : use given regex\n"
                              "  -C       : regex is case insensitive\n"
                              "  -f file  : read regex from file\n"
                              "  -s file  : store dfa to file\n"
                              "  -x file  : store NFA graph in dot format to file\n"
                              "  -X file  : store unoptimized NFA graph in dot format to file\n"
                              "  -y file  : store final DFA graph in dot format to file\n"
                              "  -c       : print out used time in cpu cycles\n"
                              "  -p value : set maximum recursion depth to value\n"
                              "  -q       : quieter - do not give warnings\n"
                              "  -D       : display parsed regexp and count expressions\n";

// Owns what malloc gave.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

// Fingerprints of this size or more are refused.
constexpr long long MAX_INPUT_SIZE = 10000000;

// The options, as the argument loop sets them.
struct options {
    int console = 0;             // -VGR
    int syntax_only = 0;         // -S
    int case_insensitive = 0;    // -C (a counter)
    int display = 0;             // -D (a counter)
    int quiet = 0;               // -q (a counter; no warnings are given)
    const char *regex = nullptr; // -l
    const char *file = nullptr;  // -f
    const char *store = nullptr; // -s
    FILE *graphs[3] = {};        // -x, -X, -y: opened, never written
    uint32_t id = 0;             // the DFA id of -i
    uint32_t *sids = nullptr;    // the situation identifiers of -i
    size_t sid_count = 0;        // how many of them
};

[[noreturn]] void usage_exit() {
    std::fputs(USAGE, stderr);
    std::exit(1);
}

// Converts a -i argument (strtol, base 0) to 32 bits; false when it has no
// digits or anything after them.
bool parse_number(const char *text, uint32_t *value) {
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 0);
    if (end == text || *end != '\0')
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// -i: the DFA id, then the situation identifiers, to the end.
void parse_ids(options *opt, int argc, char **argv, int first) {
    for (int i = first; i < argc; ++i) {
        uint32_t value = 0;
        if (!parse_number(argv[i], &value)) {
            std::fprintf(stderr, "invalid situation identifier: %s\n", argv[i]);
            usage_exit();
        }
        if (i == first)
            opt->id = value;
        else
            opt->sids[opt->sid_count++] = value;
    }
}

// The next argument as an option's value; without one the loop ends as on
// a usage error.
const char *value_of(int argc, char **argv, int *i) {
    if (*i + 1 >= argc)
        usage_exit();
    return argv[++*i];
}

void parse_options(options *opt, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fputs("vornac " TIRVO_VERSION "\n", stdout);
            std::exit(0);
        } else if (std::strcmp(arg, "-VGR") == 0) {
            opt->console = 1;
        } else if (std::strcmp(arg, "-S") == 0) {
            opt->syntax_only = 1;
        } else if (std::strcmp(arg, "-i") == 0) {
            parse_ids(opt, argc, argv, i + 1);
            return;
        } else if (std::strcmp(arg, "-C") == 0) {
            ++opt->case_insensitive;
        } else if (std::strcmp(arg, "-D") == 0) {
            ++opt->display;
        } else if (std::strcmp(arg, "-l") == 0) {
            opt->regex = value_of(argc, argv, &i);
        } else if (std::strcmp(arg, "-f") == 0) {
            opt->file = value_of(argc, argv, &i);
        } else if (std::strcmp(arg, "-x") == 0 || std::strcmp(arg, "-X") == 0 ||
                   std::strcmp(arg, "-y") == 0) {
            const int which = arg[1] == 'x' ? 0 : arg[1] == 'X' ? 1 : 2;
            const char *path = value_of(argc, argv, &i);
            if (opt->graphs[which])
                std::fclose(opt->graphs[which]);
            opt->graphs[which] = std::fopen(path, "w");
            if (!opt->graphs[which]) {
                vornac_file_error("open", path);
                usage_exit();
            }
        } else if (std::strcmp(arg, "-s") == 0) {
            opt->store = value_of(argc, argv, &i);
        } else if (std::strcmp(arg, "-q") == 0) {
            ++opt->quiet;
        } else if (std::strcmp(arg, "-p") == 0) {
            (void)std::atoi(value_of(argc, argv, &i));
        } else {
            std::fprintf(stderr, "unknown option: %s\n", arg);
            usage_exit();
        }
    }
}

// Reads the fingerprint file into a zero-terminated buffer; every failure
// prints its message and the usage text and exits with 1.
char *read_input(const char *path, size_t *length) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        vornac_file_error("open", path);
        usage_exit();
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        vornac_file_error("fstat", path);
        usage_exit();
    }
    FILE *file = fdopen(fd, "r");
    if (!file) {
        vornac_file_error("fdopen", path);
        usage_exit();
    }
    const long long size = st.st_size;
    if (size >= MAX_INPUT_SIZE) {
        std::fprintf(stderr, "too large regular expression (%lld bytes)\n", size);
        usage_exit();
    }
    auto *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buffer) {
        std::fprintf(stderr, "could not allocate memory for regex string (%lld bytes)\n", size + 1);
        usage_exit();
    }
    if (std::fread(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
        std::fprintf(stderr, "could not read file %s\n", path);
        usage_exit();
    }
    buffer[size] = '\0';
    std::fclose(file);
    *length = static_cast<size_t>(size);
    return buffer;
}

// Prints a syntax error at `offset` in the form of the mode.
void report_syntax_error(const options &opt, const char *text, size_t offset) {
    if (opt.console) {
        std::fprintf(stderr, "%d: syntax error\n", static_cast<int>(offset));
        return;
    }
    int line = 0;
    int column = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    std::fprintf(stderr, "error in regex syntax, line: %d char: %d\n", line, column);
}

// The progress thread and the way to stop it.
struct progress {
    pthread_t thread;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    bool stop = false; // set (under the lock) to end the thread
};

void *progress_main(void *arg) {
    auto *p = static_cast<progress *>(arg);
    int largest = 0;
    pthread_mutex_lock(&p->lock);
    while (!p->stop) {
        const int made = vornac_states_made();
        if (made > largest)
            largest = made;
        std::printf("%d\n", largest);
        std::fflush(stdout);
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1;
        while (!p->stop && pthread_cond_timedwait(&p->wake, &p->lock, &until) != ETIMEDOUT) {
        }
    }
    pthread_mutex_unlock(&p->lock);
    return nullptr;
}

void progress_stop(progress *p) {
    pthread_mutex_lock(&p->lock);
    p->stop = true;
    pthread_cond_signal(&p->wake);
    pthread_mutex_unlock(&p->lock);
    pthread_join(p->thread, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    options opt;
    const std::unique_ptr<uint32_t, free_deleter> sids(
        static_cast<uint32_t *>(std::malloc(static_cast<size_t>(argc) * 4)));
    opt.sids = sids.get();
    if (!opt.sids) {
        std::fputs("malloc failed\n", stderr);
        return -1;
    }
    parse_options(&opt, argc, argv);

    if ((opt.regex != nullptr) == (opt.file != nullptr)) {
        std::fputs("one and only one of the options -l and -f must be used\n", stderr);
        usage_exit();
    }
    std::unique_ptr<char, free_deleter> buffer;
    const char *text = opt.regex;
    size_t length = opt.regex ? std::strlen(opt.regex) : 0;
    if (opt.file) {
        buffer.reset(read_input(opt.file, &length));
        text = buffer.get();
    }

    const size_t offset = vornac_parse_syntax(text, length, opt.case_insensitive > 0, nullptr);
    if (opt.syntax_only) {
        if (offset == 0)
            return 0;
        report_syntax_error(opt, text, offset);
        return 1;
    }
    if (offset != 0) {
        report_syntax_error(opt, text, offset);
        return 3;
    }

    progress prog;
    if (opt.console) {
        if (pthread_create(&prog.thread, nullptr, progress_main, &prog) != 0) {
            std::fputs("pthread_create failed\n", stderr);
            return 1;
        }
        const timespec second{1, 0};
        nanosleep(&second, nullptr);
    }
    const vornac_compile_settings settings{opt.case_insensitive > 0,
                                           opt.display ? stdout : nullptr};
    std::unique_ptr<vornac_dfa> dfa =
        vornac_compile(text, length, opt.id, opt.sid_count, opt.sids, 0, settings);
    if (opt.console) {
        progress_stop(&prog);
        if (dfa)
            std::printf("%d\n", static_cast<int>(dfa->states.size()));
    }
    if (!dfa) {
        std::fputs("DFA compilation failed.\n", stderr);
        return 1;
    }
    if (opt.display)
        vornac_list_cexps(stdout, *dfa);

    if (opt.store && vornac_store_dfa(opt.store, *dfa) != 0) {
        std::fprintf(stderr, "DFA store to %s failed\n", opt.store);
        if (opt.console)
            return 2;
        usage_exit();
    }
    if (!dfa) {
        std::fputs("vornac internal error\n", stderr);
        return 1;
    }
    return 0;
}
