/*
 * Sets up, configures, checks and tears down the compile context, and serves pool memory and the
 * situation container to the stages. tirvo_compile_ctx_init must run first, because it zeroes the
 * whole record; the setters then store options, streams and borrowed names, and
 * tirvo_compile_validate checks the combination. Allocation failures go through
 * tirvo_compile_out_of_memory, which records error 2. Situation ids are kept once each in an AVL
 * tree ordered as signed values, and walked through an adapter. The cleanup closes the
 * non-standard streams and lets release_superstates free superstate memory while the pool entries
 * still exist. Only then does it release the pool and destroy the scanner.
 */
#include "compiler/tirvo_compile_ctx.h"

#include "byc/tirvo_variable.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_scanner.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// A node of the situation container: the tree header and one situation.
struct situation_node {
    qle_avl_node node; // tree links
    // situation_cmp reads a uint32_t at the payload, and tirvo_compile_add_situation searches with
    // a bare uint32_t, so value must sit right after the node header.
    uint32_t value;    // the situation id
};

// Situations are ordered as signed 32-bit values, so ids from 0x80000000 up
// come before the small ones.
int situation_cmp(const void *a, const void *b) {
    // Example: 0x80000000 becomes INT32_MIN, so it sorts before 0 and 1.
    int32_t x = static_cast<int32_t>(*static_cast<const uint32_t *>(a));
    int32_t y = static_cast<int32_t>(*static_cast<const uint32_t *>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

bool is_standard_stream(FILE *f) {
    return f == stdin || f == stdout || f == stderr;
}

void close_stream(FILE **f) {
    // Standard streams are never closed, so a graph or input option that handed over stdout or
    // stdin leaves it usable. The slot is always nulled, so a second close of the same slot does
    // nothing.
    if (*f && !is_standard_stream(*f))
        std::fclose(*f);
    *f = nullptr;
}

// A repeated graph option replaces the earlier stream; the earlier file was
// already created and is closed here so that it is not leaked.
void replace_stream(FILE **slot, FILE *f) {
    // Passing the stream already stored does not close it before storing it again.
    if (*slot != f)
        close_stream(slot);
    *slot = f;
}

} // namespace

namespace {
// Per thread; null means stderr, which tirvo_compile_messages substitutes.
thread_local FILE *message_stream = nullptr;
} // namespace

FILE *tirvo_compile_messages() {
    return message_stream != nullptr ? message_stream : stderr;
}

void tirvo_compile_set_messages(FILE *f) {
    message_stream = f;
}

std::size_t tirvo_compile_ctx_size() {
    return sizeof(tirvo_compile_ctx);
}

void tirvo_compile_ctx_init(tirvo_compile_ctx *ctx) {
    // Every flag, counter, pointer and stream starts at zero or null. The lists and trees are set
    // up after this, since zeroing would overwrite their initialisation.
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    dl_list_init(&ctx->regex_entries);
    dl_list_init(&ctx->varexp_entries);
    dl_list_init(&ctx->new_nfa_states);
    qle_avl_tree_init(&ctx->variables, tirvo_variable_compare);
    qle_avl_tree_init(&ctx->situations, situation_cmp);
    // Setters that change this, such as the low-level one, must run after init, or this line
    // undoes them.
    ctx->alphabet_size = TIRVO_DEFAULT_ALPHABET_SIZE;
}

void tirvo_compile_set_vgr_output(tirvo_compile_ctx *ctx) {
    ctx->flags.vgr_output = 1;
    // -M implies quiet, so VGR output never carries warnings.
    ctx->flags.quiet = 1;
}
void tirvo_compile_set_syntax_check(tirvo_compile_ctx *ctx) {
    ctx->flags.syntax_check = 1;
}
void tirvo_compile_set_case_insensitive(tirvo_compile_ctx *ctx) {
    ctx->flags.case_insensitive = 1;
}
void tirvo_compile_set_quiet(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 1;
}
void tirvo_compile_set_show_parse_tree(tirvo_compile_ctx *ctx) {
    ctx->flags.show_parse_tree = 1;
}
void tirvo_compile_set_parser_debug(tirvo_compile_ctx *ctx) {
    ctx->flags.parser_debug = 1;
}
void tirvo_compile_set_show_byc(tirvo_compile_ctx *ctx) {
    ctx->flags.show_byc = 1;
}
void tirvo_compile_set_show_nfa(tirvo_compile_ctx *ctx) {
    ctx->flags.show_nfa = 1;
}
void tirvo_compile_set_show_superstates(tirvo_compile_ctx *ctx) {
    ctx->flags.show_superstates = 1;
}
void tirvo_compile_set_no_count_extension(tirvo_compile_ctx *ctx) {
    ctx->flags.no_count_extension = 1;
}
void tirvo_compile_set_no_main_count_extension(tirvo_compile_ctx *ctx) {
    ctx->flags.no_main_count_extension = 1;
    // The bool survives when later stages clear the flag bit.
    ctx->no_main_count_extension_asked = true;
}
void tirvo_compile_set_no_count_superstates(tirvo_compile_ctx *ctx) {
    ctx->flags.no_count_superstates = 1;
}
void tirvo_compile_set_show_variables(tirvo_compile_ctx *ctx) {
    ctx->flags.show_variables = 1;
}
void tirvo_compile_set_progress(tirvo_compile_ctx *ctx) {
    ctx->flags.progress = 1;
}
void tirvo_compile_set_low_level_dfa(tirvo_compile_ctx *ctx) {
    ctx->flags.low_level_dfa = 1;
    // A low-level DFA always runs without the count extension and with the 256 byte symbols only.
    ctx->flags.no_count_extension = 1;
    ctx->alphabet_size = TIRVO_LOW_LEVEL_ALPHABET_SIZE;
}
void tirvo_compile_set_file_id(tirvo_compile_ctx *ctx, uint32_t id) {
    ctx->file_id = id;
}
void tirvo_compile_set_max_superstates(tirvo_compile_ctx *ctx, uint32_t n) {
    ctx->max_superstates = n;
}
void tirvo_compile_set_no_counting_sets(tirvo_compile_ctx *ctx) {
    ctx->no_counting_sets = true;
}
void tirvo_compile_set_group_budget(tirvo_compile_ctx *ctx, uint32_t n) {
    ctx->group_budget = n;
}
void tirvo_compile_set_no_groups(tirvo_compile_ctx *ctx) {
    ctx->no_groups = true;
}
void tirvo_compile_set_store_whole_max(tirvo_compile_ctx *ctx, uint64_t bytes) {
    ctx->store_whole_max = bytes;
}

void tirvo_compile_set_checked_limits(tirvo_compile_ctx *ctx, const tirvo_load_limits *limits) {
    ctx->checked_limits = *limits;
}
void tirvo_compile_set_dfa_file_name(tirvo_compile_ctx *ctx, const char *path) {
    ctx->dfa_file_name = path;
}

int tirvo_compile_set_input(tirvo_compile_ctx *ctx, FILE *input, const char *name) {
    // The first input wins. A refused stream is not stored, so it stays the caller's to close.
    if (ctx->input_file)
        return 1;
    ctx->input_file = input;
    ctx->input_name = name;
    return 0;
}

void tirvo_compile_set_nfa_graph_file(tirvo_compile_ctx *ctx, FILE *f, const char *name) {
    replace_stream(&ctx->nfa_graph_file, f);
    ctx->nfa_graph_file_name = name;
}
void tirvo_compile_set_nfa_raw_graph_file(tirvo_compile_ctx *ctx, FILE *f, const char *name) {
    replace_stream(&ctx->nfa_raw_graph_file, f);
    ctx->nfa_raw_graph_file_name = name;
}
void tirvo_compile_set_nfa_closure_graph_file(tirvo_compile_ctx *ctx, FILE *f, const char *name) {
    replace_stream(&ctx->nfa_closure_graph_file, f);
    ctx->nfa_closure_graph_file_name = name;
}
void tirvo_compile_set_nfa_graph_before_renumbering_file(tirvo_compile_ctx *ctx, FILE *f,
                                                         const char *name) {
    replace_stream(&ctx->nfa_graph_before_renumbering_file, f);
    ctx->nfa_graph_before_renumbering_file_name = name;
}
void tirvo_compile_set_dfa_graph_file(tirvo_compile_ctx *ctx, FILE *f, const char *name) {
    replace_stream(&ctx->dfa_graph_file, f);
    ctx->dfa_graph_file_name = name;
}

int tirvo_compile_validate(const tirvo_compile_ctx *ctx) {
    // The check order decides the code when several things are missing: with neither name nor
    // stream the result is 7.
    if (!ctx->input_name)
        return TIRVO_COMPILE_ERR_NO_INPUT_NAME;
    if (!ctx->input_file)
        return TIRVO_COMPILE_ERR_NO_INPUT_FILE;
    // A syntax check writes no fingerprint file, so it needs no -s path.
    if (!ctx->dfa_file_name && !ctx->flags.syntax_check)
        return TIRVO_COMPILE_ERR_NO_OUTPUT;
    return TIRVO_COMPILE_OK;
}

void *tirvo_compile_zalloc(tirvo_compile_ctx *ctx, std::size_t n) {
    void *p = tirvo_pool_alloc(&ctx->pool, n);
    if (!p) {
        tirvo_compile_out_of_memory(ctx);
        return nullptr;
    }
    // Zeroing every block lets records start with null pointers and zero counts.
    std::memset(p, 0, n);
    return p;
}

void tirvo_compile_out_of_memory(tirvo_compile_ctx *ctx) {
    // memory_exhausted is set only when no earlier error exists. Example: after a parse error (1),
    // a failed allocation makes error 2 but leaves memory_exhausted 0, so no "out of memory" line
    // follows.
    if (!ctx->error)
        ctx->memory_exhausted = 1;
    ctx->error = TIRVO_COMPILE_ERR_MEMORY;
}

int tirvo_compile_check_listings(tirvo_compile_ctx *ctx) {
    // The program's standard output is unbuffered, so a failed write has
    // already set the stream's error flag; the flush covers a caller that
    // left it buffered. The error number is still the failed write's: the
    // writes to the stream are the last calls that set it.
    if (ctx->error)
        return ctx->error;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    // A failure that left errno at 0 is reported as EIO.
    const int err = errno != 0 ? errno : EIO;
    std::fprintf(tirvo_compile_messages(), "could not write standard output: %s\n",
                 std::strerror(err));
    ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
    return ctx->error;
}

int tirvo_compile_add_situation(tirvo_compile_ctx *ctx, uint32_t s) {
    // A duplicate returns 0 without allocating, so num_situations counts distinct ids only.
    if (qle_avl_tree_find(&ctx->situations, &s))
        return 0;
    auto *n = tirvo_compile_new<situation_node>(ctx);
    // zalloc has already set error to 2.
    if (!n)
        return -1;
    n->value = s;
    qle_avl_node_init(&n->node);
    int rc = qle_avl_tree_insert(&ctx->situations, &n->node);
    // A refused insert leaves the node unused in the pool and does not set the context's error;
    // only the -1 tells the caller.
    if (rc != 0) {
        std::fprintf(tirvo_compile_messages(),
                     "could not insert new situation to situation container: %d\n", rc);
        return -1;
    }
    ++ctx->num_situations;
    return 0;
}

namespace {

// Carries the caller's callback through the tree walk, whose callback has a different signature.
struct situation_walk {
    int (*fn)(uint32_t s, void *user);
    void *user;
};

int situation_visit(qle_avl_tree *, qle_avl_node *node, void *user) {
    auto *w = static_cast<situation_walk *>(user);
    // The callback's result is passed back to the tree walk unchanged.
    return w->fn(reinterpret_cast<situation_node *>(node)->value, w->user);
}

} // namespace

int tirvo_compile_walk_situations(tirvo_compile_ctx *ctx, int (*fn)(uint32_t s, void *user),
                                  void *user) {
    situation_walk w{fn, user};
    return qle_avl_tree_walk(&ctx->situations, situation_visit, &w);
}

void tirvo_compile_report_progress(tirvo_compile_ctx *ctx) {
    // Only VGR mode prints progress here; the progress flag is not consulted.
    if (!ctx->flags.vgr_output)
        return;
    std::time_t now = std::time(nullptr);
    // If time fails, the last second is reused, so a failing clock prints only the first line.
    int64_t second = now == static_cast<std::time_t>(-1) ? ctx->progress_second : now;
    // Example: calls at seconds 10, 10 and 11 print twice, at the first and third call.
    if (!ctx->progress_shown || second != ctx->progress_second)
        std::printf("%" PRId64 "\n", ctx->num_superstates);
    ctx->progress_shown = 1;
    ctx->progress_second = second;
}

void tirvo_compile_cleanup(tirvo_compile_ctx *ctx) {
    // The input stream is closed here too, unless it is stdin.
    close_stream(&ctx->input_file);
    close_stream(&ctx->nfa_closure_graph_file);
    close_stream(&ctx->nfa_graph_file);
    close_stream(&ctx->nfa_raw_graph_file);
    close_stream(&ctx->nfa_graph_before_renumbering_file);
    close_stream(&ctx->dfa_graph_file);
    // The superstate release and the pool release run only when pool.state is 1.
    if (ctx->pool.state == 1) {
        // The superstate sets' heap parts hang off the entries, which live in
        // the pool.
        if (ctx->release_superstates)
            dl_list_for_each(pos, &ctx->regex_entries)
                ctx->release_superstates(dl_list_entry(pos, tirvo_regex_entry, list));
        tirvo_pool_release_all(&ctx->pool);
    }
    // The scanner is destroyed whatever the pool's state.
    tirvo_scanner_destroy(ctx);
}
