#include "store/tirvo_store.h"

#include "automata/tirvo_superstate.h"
#include "byc/tirvo_variable.h"
#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/loader/tirvo_byc_insn.h"
#include "runtime/loader/tirvo_load.h"
#include "runtime/loader/tirvo_load_counting.h"
#include "runtime/loader/tirvo_load_extent.h"
#include "runtime/loader/vabo.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t RECORD_BUFFER_SIZE = TIRVO_FP_MAX_RECORD_BODY + VABO_RECORD_HEADER_SIZE;

// Uncompressed bytes the writer keeps by default to compress in one piece at
// the end (the fast whole-buffer compressor needs the whole stream); a larger
// file is handed to zlib's streaming compressor instead, so that the writer's
// memory stays bounded however large the DFAs are.
constexpr size_t WHOLE_MAX = size_t{128} << 20;

// The compressed stream is written in pieces of this size, as a stream
// buffer would: a failure of a full piece is a failed write, a failure of
// the last piece a failed close.
constexpr size_t WRITE_PIECE = 8192;

// The state of one run of the writer.
struct writer {
    tirvo_compile_ctx *ctx;          // the compile
    const char *name;                // the file's name, for messages
    int fd;                          // the open file while the stream is kept; -1 after
    size_t whole_max;                // the most bytes kept for one-piece compression
    gzFile_s *gz;                    // the zlib stream once the file outgrew whole_max
    uint8_t *whole;                  // the uncompressed stream so far (while gz is null)
    size_t whole_len;                // its length
    size_t whole_cap;                // its room
    vabo_context enc;                // encoder of the record being built
    int failed;                      // a failure has been reported; nothing more is written
    int close_errno;                 // the system's error when the close failed with Z_ERRNO
    uint8_t buf[RECORD_BUFFER_SIZE]; // the record being built

    writer() = default;
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
    ~writer() {
        std::free(whole);
        if (fd >= 0)
            close(fd);
    }
};

// Reports a failed write to the file: its name, what the compression
// library said when it was the one writing (`detail`, else null) and the
// system's reason.
void write_failed(writer *w, const char *detail, int err) {
    if (detail && *detail)
        std::fprintf(tirvo_compile_messages(), "File write failed: %s: %s (errno: %s)\n", w->name,
                     detail, std::strerror(err));
    else
        std::fprintf(tirvo_compile_messages(), "File write failed: %s (errno: %s)\n", w->name,
                     std::strerror(err));
    w->failed = 1;
    w->ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
}

// The compression library's error text without the "<fd:N>: " it puts in
// front for a stream opened on a descriptor: the message names the file
// itself.
const char *zlib_reason(const char *text) {
    if (std::strncmp(text, "<fd:", 4) != 0)
        return text;
    const char *end = std::strstr(text, ">: ");
    return end ? end + 3 : text;
}

// Opens zlib's streaming compressor at level 9 on the file and hands it the
// stream kept so far; false after a message.
bool start_stream(writer *w) {
    w->gz = gzdopen(w->fd, "wb9");
    if (!w->gz) {
        std::fprintf(tirvo_compile_messages(), "could not open %s for writing: %s\n", w->name,
                     std::strerror(errno));
        w->failed = 1;
        w->ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
        return false;
    }
    w->fd = -1; // the stream owns the descriptor now
    if (gzsetparams(w->gz, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fprintf(tirvo_compile_messages(), "could not set compression parameters\n");
        std::abort();
    }
    return true;
}

// Hands `len` bytes to zlib's streaming compressor.
void stream_write(writer *w, const uint8_t *data, size_t len) {
    while (len && !w->failed) {
        const unsigned n = len > (1u << 30) ? 1u << 30 : static_cast<unsigned>(len);
        if (gzwrite(w->gz, data, n) != static_cast<int>(n)) {
            const int err = errno;
            int zerr = Z_OK;
            write_failed(w, zlib_reason(gzerror(w->gz, &zerr)), err);
            return;
        }
        data += n;
        len -= n;
    }
}

// Adds `len` uncompressed bytes to the stream: to the kept stream while it
// stays under `whole_max`, else through zlib.
void put_stream(writer *w, const uint8_t *data, size_t len) {
    w->ctx->stored_bytes += len;
    if (!w->gz && w->whole_len + len > w->whole_max) {
        if (!start_stream(w))
            return;
        stream_write(w, w->whole, w->whole_len);
        std::free(w->whole);
        w->whole = nullptr;
        w->whole_len = w->whole_cap = 0;
    }
    if (w->gz) {
        stream_write(w, data, len);
        return;
    }
    if (w->whole_len + len > w->whole_cap) {
        size_t cap = w->whole_cap ? w->whole_cap * 2 : size_t{1} << 16;
        while (cap < w->whole_len + len)
            cap *= 2;
        auto *grown = static_cast<uint8_t *>(std::realloc(w->whole, cap));
        if (!grown) {
            w->failed = 1;
            tirvo_compile_out_of_memory(w->ctx);
            return;
        }
        w->whole = grown;
        w->whole_cap = cap;
    }
    std::memcpy(w->whole + w->whole_len, data, len);
    w->whole_len += len;
}

// Reports an encoding failure of the step at `line` once and stops the
// writing.
void encoding_failed(writer *w, int err, int line) {
    if (w->failed)
        return;
    std::fprintf(tirvo_compile_messages(), "Encoding failed: %d (%s: %d)\n", err, "tirvo_store",
                 line);
    w->failed = 1;
    w->ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
}

// Runs one encoding step; the first failing step reports where it was.
#define ENCODE(w, step)                                                                            \
    do {                                                                                           \
        if (!(w)->failed) {                                                                        \
            int err_ = (step);                                                                     \
            if (err_ != 0)                                                                         \
                encoding_failed((w), err_, __LINE__);                                              \
        }                                                                                          \
    } while (0)

void begin(writer *w, uint8_t kind) {
    vabo_context_init(&w->enc, w->buf, sizeof w->buf);
    ENCODE(w, vabo_begin_record(&w->enc, kind));
}

// Closes the record and hands it to the compressor.
void finish(writer *w) {
    ENCODE(w, vabo_end_record(&w->enc));
    if (w->failed)
        return;
    put_stream(w, w->buf, w->enc.position);
}

void put_int(writer *w, uint32_t id, int32_t value) {
    ENCODE(w, vabo_encode_int32(&w->enc, id, value));
}

void put_bool(writer *w, uint32_t id, bool value) {
    ENCODE(w, vabo_encode_bool(&w->enc, id, value));
}

void put_bytes(writer *w, uint32_t id, const void *bytes, size_t len) {
    ENCODE(w, vabo_encode_bytes(&w->enc, id, bytes, len));
}

void put_location(writer *w, const tirvo_location *loc) {
    ENCODE(w, vabo_begin_nested(&w->enc, LN_TIRVO_LOCATION));
    put_int(w, LN_TIRVO_LOCATION_FIRST_LINE, loc->first_line);
    put_int(w, LN_TIRVO_LOCATION_FIRST_COLUMN, loc->first_column);
    put_int(w, LN_TIRVO_LOCATION_LAST_LINE, loc->last_line);
    put_int(w, LN_TIRVO_LOCATION_LAST_COLUMN, loc->last_column);
    ENCODE(w, vabo_end_nested(&w->enc, LN_TIRVO_LOCATION));
}

// Whether some DFA of the compile has counter slots: its file is then of the
// version that carries counting sets, and every other file keeps version 1.
bool uses_counting_sets(const tirvo_compile_ctx *ctx) {
    dl_list_for_each(pos, &ctx->regex_entries) {
        const auto *entry = dl_list_entry(pos, tirvo_regex_entry, list);
        if (entry->superstates && entry->superstates->num_counters)
            return true;
    }
    return false;
}

void write_header(writer *w) {
    const tirvo_compile_ctx *ctx = w->ctx;
    begin(w, tirvo_record_kind_header);
    const bool start_dfas = ctx->num_start_entries > 1;
    put_int(w, LN_TIRVO_VERSION,
            start_dfas                ? TIRVO_FORMAT_VERSION_START_DFAS
            : uses_counting_sets(ctx) ? TIRVO_FORMAT_VERSION_COUNTING_SETS
                                      : TIRVO_FORMAT_VERSION);
    put_int(w, LN_TIRVO_FILE_ID, static_cast<int32_t>(ctx->file_id));
    put_int(w, LN_TIRVO_ALPHABET_SIZE, ctx->alphabet_size);
    put_bytes(w, LN_TIRVO_SOURCE_NAME, ctx->input_name, std::strlen(ctx->input_name));
    put_int(w, LN_TIRVO_NUM_DFAS, ctx->num_regex_entries);
    put_int(w, LN_TIRVO_NUM_VARIABLES, ctx->num_variables);
    put_int(w, LN_TIRVO_NUM_BYC_PROGS, ctx->num_varexp_entries);
    put_int(w, LN_TIRVO_NUM_SITUATIONS, ctx->num_situations);
    put_bool(w, LN_TIRVO_LOW_LEVEL_DFA, ctx->flags.low_level_dfa);
    if (start_dfas)
        put_int(w, LN_TIRVO_NUM_START_DFAS, ctx->num_start_entries);
    finish(w);
    tirvo_load_extent *e = &w->ctx->stored_extent;
    e->variables = static_cast<uint64_t>(ctx->num_variables);
    e->programs = static_cast<uint64_t>(ctx->num_varexp_entries);
    e->situations = static_cast<uint64_t>(ctx->num_situations);
    e->dfas = static_cast<uint64_t>(ctx->num_regex_entries);
}

int write_variable(qle_avl_tree *, qle_avl_node *node, void *user) {
    auto *w = static_cast<writer *>(user);
    const auto *v = reinterpret_cast<const tirvo_variable *>(node);
    begin(w, tirvo_record_kind_variable);
    put_bytes(w, LN_TIRVO_VARIABLE_NAME, v->name, std::strlen(v->name));
    put_int(w, LN_TIRVO_VARIABLE_ID, v->id);
    put_bool(w, LN_TIRVO_VARIABLE_IS_SHARED, v->is_shared != 0);
    put_int(w, LN_TIRVO_VARIABLE_SIZE, v->size);
    finish(w);
    w->ctx->stored_extent.name_bytes += std::strlen(v->name) + 1;
    return w->failed;
}

int write_situation(uint32_t sid, void *user) {
    auto *w = static_cast<writer *>(user);
    begin(w, tirvo_record_kind_situation);
    put_int(w, LN_TIRVO_SITUATION_SID, static_cast<int32_t>(sid));
    finish(w);
    return w->failed;
}

void write_program(writer *w, const tirvo_varexp_entry *entry) {
    const tirvo_bycp *p = entry->bycp;
    begin(w, tirvo_record_kind_bycp);
    put_int(w, LN_TIRVO_BYC_ID, entry->id);
    put_location(w, &entry->varexp->location);
    put_bytes(w, LN_TIRVO_BYC, p->byc, static_cast<size_t>(p->byc_len));
    put_int(w, LN_TIRVO_BYC_REQUIRED_STACK_SIZE, p->max_stack_size);
    put_int(w, LN_TIRVO_BOUND, static_cast<int32_t>(entry->bound));
    put_int(w, LN_TIRVO_BYC_NUM_RELOCS, static_cast<int32_t>(dl_list_len(&p->relocs)));
    dl_list_for_each(pos, &p->relocs) {
        const rle *r = dl_list_entry(pos, rle, list);
        ENCODE(w, vabo_begin_nested(&w->enc, LN_TIRVO_BYC_RELOC));
        put_int(w, LN_TIRVO_BYC_RELOC_TYPE, r->type);
        put_int(w, LN_TIRVO_BYC_RELOC_POS, r->pos);
        if (r->type == tirvo_fp_reloc_type_variable)
            put_int(w, LN_TIRVO_VARIABLE_ID, r->variable->id);
        ENCODE(w, vabo_end_nested(&w->enc, LN_TIRVO_BYC_RELOC));
    }
    finish(w);
    w->ctx->stored_extent.code_bytes += static_cast<uint64_t>(p->byc_len);
    w->ctx->stored_extent.relocs += dl_list_len(&p->relocs);
}

void write_dfa(writer *w, const tirvo_regex_entry *entry) {
    const superstates *ss = entry->superstates;
    begin(w, tirvo_record_kind_dfa);
    put_int(w, LN_TIRVO_DFA_ID, entry->id);
    put_location(w, &entry->regex->location);
    put_int(w, LN_TIRVO_DFA_NUM_STATES, static_cast<int32_t>(ss->ss_cnt));
    put_int(w, LN_TIRVO_DFA_NUM_PLAIN_STATES, static_cast<int32_t>(ss->plain_cnt));
    put_int(w, LN_TIRVO_DFA_INITIAL_STATE, static_cast<int32_t>(ss->initial->id));
    put_int(w, LN_TIRVO_BOUND, static_cast<int32_t>(entry->bound));
    if (ss->num_counters) {
        put_int(w, LN_TIRVO_DFA_NUM_COUNTERS, static_cast<int32_t>(ss->num_counters));
        for (uint32_t k = 0; k < ss->num_counters; ++k) {
            ENCODE(w, vabo_begin_nested(&w->enc, LN_TIRVO_COUNTER));
            put_int(w, LN_TIRVO_COUNTER_LIMIT, static_cast<int32_t>(ss->counters[k].limit));
            put_int(w, LN_TIRVO_COUNTER_KIND, ss->counters[k].kind);
            ENCODE(w, vabo_end_nested(&w->enc, LN_TIRVO_COUNTER));
        }
        w->ctx->stored_extent.counting_bytes += tirvo_cs_counters_bytes(ss->num_counters);
    }
    finish(w);
}

// Bytes per next-state entry: the fewest that hold every id below `states`.
int entry_bytes(uint32_t states) {
    int k = 0;
    for (uint32_t largest = states - 1; largest != 0; largest >>= 8)
        ++k;
    return k;
}

// The next-state vector of `s`: for every symbol the id of the arc's target
// that covers it, or `s`'s own id where no arc does.
size_t next_state_vector(const tirvo_compile_ctx *ctx, const superstate *s, int k, uint8_t *out,
                         size_t out_size) {
    const uint32_t n = static_cast<uint32_t>(ctx->alphabet_size);
    TIRVO_ASSERT_TEXT(static_cast<size_t>(k) * n <= out_size,
                      "num_bytes * tirvo_compile_ctx->alphabet_size <= sizeof next_state_vect_buf");
    uint32_t target[TIRVO_MAX_ALPHABET_SIZE];
    for (uint32_t c = 0; c < n; ++c)
        target[c] = s->id;
    dl_list_for_each(pos, &s->arcs) {
        const superstate_arc *a = dl_list_entry(pos, superstate_arc, list);
        for (uint32_t c = a->first; c < a->first + a->len && c < n; ++c)
            target[c] = a->target->id;
    }
    uint8_t *p = out;
    for (uint32_t c = 0; c < n; ++c) {
        uint32_t id = target[c];
        for (int b = 0; b < k; ++b) {
            *p++ = static_cast<uint8_t>(id);
            id >>= 8;
        }
        TIRVO_ASSERT_TEXT(id == 0, "tmp_state_id == 0");
    }
    return static_cast<size_t>(p - out);
}

// The runs of `set` within the alphabet, as a count and one start and length
// per run.
void write_count_runs(writer *w, const tirvo_charset *set) {
    const uint32_t n = static_cast<uint32_t>(w->ctx->alphabet_size);
    int32_t runs = 0;
    for (uint32_t c = 0; c < n; ++c)
        if (tirvo_charset_contains(set, c) && (c == 0 || !tirvo_charset_contains(set, c - 1)))
            ++runs;
    TIRVO_ASSERT_TEXT(runs > 0, "found");
    put_int(w, LN_TIRVO_STATE_NUM_COUNT_RANGES, runs);
    for (uint32_t c = 0; c < n;) {
        if (!tirvo_charset_contains(set, c)) {
            ++c;
            continue;
        }
        uint32_t start = c;
        while (c < n && tirvo_charset_contains(set, c))
            ++c;
        ENCODE(w, vabo_begin_nested(&w->enc, LN_TIRVO_COUNT_RANGE));
        put_int(w, LN_TIRVO_COUNT_RANGE_START, static_cast<int32_t>(start));
        put_int(w, LN_TIRVO_COUNT_RANGE_LEN, static_cast<int32_t>(c - start));
        ENCODE(w, vabo_end_nested(&w->enc, LN_TIRVO_COUNT_RANGE));
    }
}

// The counting-set fields of a state with live slots: the slots, then per
// class its symbols, whether they count, its conditions and its outcomes.
// Counts the bytes the loader keeps for them.
void write_counting(writer *w, const superstate *s) {
    put_int(w, LN_TIRVO_STATE_NUM_LIVE, static_cast<int32_t>(s->num_live));
    for (uint32_t i = 0; i < s->num_live; ++i)
        put_int(w, LN_TIRVO_STATE_LIVE, static_cast<int32_t>(s->live[i]));
    put_int(w, LN_TIRVO_STATE_NUM_CLASSES, static_cast<int32_t>(dl_list_len(&s->cs_classes)));
    uint64_t bytes = tirvo_cs_state_bytes(s->num_live);
    dl_list_for_each(pos, &s->cs_classes) {
        const cs_class *c = dl_list_entry(pos, cs_class, list);
        ENCODE(w, vabo_begin_nested(&w->enc, LN_TIRVO_CS_CLASS));
        write_count_runs(w, &c->symbols);
        put_bool(w, LN_TIRVO_CS_CLASS_ADVANCE, c->advance != 0);
        put_int(w, LN_TIRVO_CS_CLASS_NUM_CONDS, static_cast<int32_t>(c->num_conds));
        for (uint32_t i = 0; i < c->num_conds; ++i)
            put_int(w, LN_TIRVO_CS_CLASS_COND, static_cast<int32_t>(c->conds[i]));
        bytes += tirvo_cs_class_bytes(c->num_conds);
        for (uint32_t i = 0; i < c->num_outcomes; ++i) {
            const cs_outcome &o = c->outcomes[i];
            ENCODE(w, vabo_begin_nested(&w->enc, LN_TIRVO_CS_OUTCOME));
            put_int(w, LN_TIRVO_CS_OUTCOME_TARGET, static_cast<int32_t>(o.target->id));
            put_int(w, LN_TIRVO_CS_OUTCOME_NUM_ENTER, static_cast<int32_t>(o.num_enter));
            for (uint32_t k = 0; k < o.num_enter; ++k)
                put_int(w, LN_TIRVO_CS_OUTCOME_ENTER, static_cast<int32_t>(o.enter[k]));
            ENCODE(w, vabo_end_nested(&w->enc, LN_TIRVO_CS_OUTCOME));
            bytes += tirvo_cs_outcome_bytes(o.num_enter);
        }
        ENCODE(w, vabo_end_nested(&w->enc, LN_TIRVO_CS_CLASS));
    }
    w->ctx->stored_extent.counting_bytes += bytes;
}

// The situation a variable expression of a low-level DFA reports, or 0.
uint32_t varexp_situation(const superstate_varexp *v) {
    return v->varexp_entry->varexp->situation;
}

// Counts what the loader will hold for a state of `num_ids` ids: the ids
// when they do not fit into the state record, and count information (which
// a count state of count 0 does not keep).
void add_state_extent(writer *w, int32_t type, bool wide, int32_t num_ids, uint32_t count) {
    tirvo_load_extent *e = &w->ctx->stored_extent;
    const bool low = type == tirvo_state_type_low_level;
    if (!tirvo_load_ids_in_record(low, wide, static_cast<uint32_t>(num_ids)))
        e->overflow_ids += static_cast<uint64_t>(num_ids);
    if (type == tirvo_state_type_count && count != 0)
        e->counts += 1;
}

void write_state(writer *w, const superstate *s, int k, bool wide) {
    const tirvo_compile_ctx *ctx = w->ctx;
    const int32_t type = ctx->flags.low_level_dfa ? tirvo_state_type_low_level
                         : s->count_charset       ? tirvo_state_type_count
                         : s->num_live            ? tirvo_state_type_counting
                                                  : tirvo_state_type_plain;
    begin(w, tirvo_record_kind_state);
    put_int(w, LN_TIRVO_STATE_ID, static_cast<int32_t>(s->id));
    put_int(w, LN_TIRVO_STATE_TYPE, type);
    put_bool(w, LN_TIRVO_STATE_CANNOT_MATCH, s->cannot_match);
    int32_t num_ids = 0;
    dl_list_for_each(pos, &s->varexps) {
        const auto *v = dl_list_entry(pos, superstate_varexp, list);
        if (type != tirvo_state_type_low_level || varexp_situation(v) != 0)
            ++num_ids;
    }
    if (type == tirvo_state_type_low_level) {
        put_bool(w, LN_TIRVO_STATE_MATCHING_NEXT_STATE_EXISTS, s->matching_next_state_exists);
        put_int(w, LN_TIRVO_STATE_NUM_SIDS, num_ids);
    } else {
        put_int(w, LN_TIRVO_STATE_NUM_BYC_IDS, num_ids);
        if (type == tirvo_state_type_count)
            put_int(w, LN_TIRVO_STATE_COUNT, static_cast<int32_t>(s->count));
    }
    uint8_t vector[4 * TIRVO_MAX_ALPHABET_SIZE];
    size_t len = next_state_vector(ctx, s, k, vector, sizeof vector);
    put_bytes(w, LN_TIRVO_STATE_NEXT_STATES, vector, len);
    dl_list_for_each(pos, &s->varexps) {
        const auto *v = dl_list_entry(pos, superstate_varexp, list);
        if (type == tirvo_state_type_low_level) {
            if (uint32_t sid = varexp_situation(v))
                put_int(w, LN_TIRVO_STATE_SID, static_cast<int32_t>(sid));
        } else {
            put_int(w, LN_TIRVO_BYC_ID, v->varexp_entry->id);
        }
    }
    if (type == tirvo_state_type_count)
        write_count_runs(w, s->count_charset);
    if (type == tirvo_state_type_counting)
        write_counting(w, s);
    finish(w);
    add_state_extent(w, type, wide, num_ids, s->count);
    if (!w->failed)
        w->ctx->state_record_bytes += static_cast<int64_t>(w->enc.position);
}

void write_entry(writer *w, const tirvo_regex_entry *entry) {
    write_dfa(w, entry);
    const superstates *ss = entry->superstates;
    const bool wide =
        tirvo_load_extent_add_dfa(&w->ctx->stored_extent, static_cast<int32_t>(ss->ss_cnt));
    const int k = entry_bytes(ss->ss_cnt);
    dl_list_for_each(pos, &ss->superstate_list) {
        if (w->failed)
            return;
        write_state(w, dl_list_entry(pos, superstate, list), k, wide);
    }
}

void write_records(writer *w) {
    tirvo_compile_ctx *ctx = w->ctx;
    write_header(w);
    if (!w->failed)
        qle_avl_tree_walk(&ctx->variables, write_variable, w);
    if (!w->failed)
        tirvo_compile_walk_situations(ctx, write_situation, w);
    dl_list_for_each(pos, &ctx->varexp_entries) {
        if (w->failed)
            return;
        write_program(w, dl_list_entry(pos, tirvo_varexp_entry, list));
    }
    dl_list_for_each(pos, &ctx->regex_entries) {
        if (w->failed)
            return;
        write_entry(w, dl_list_entry(pos, tirvo_regex_entry, list));
    }
}

// Where the compressed stream goes. A regular file is written under a
// temporary name in its own folder and renamed to its name only after a
// successful close, so that a failed write leaves no half-written
// fingerprint file behind (and an older file of that name stays intact
// until the new one is complete). "-" is the standard output, written
// through a duplicate of its descriptor so that closing the compressed
// stream leaves it open; a name that exists and is not a regular file (a
// device, a pipe, a symbolic link) is written in place.
struct output {
    int fd = -1;      // the open file
    std::string temp; // the temporary name, or empty when writing in place
};

// Opens the output for `path`; false with errno set when it cannot be.
bool open_output(const char *path, output *out) {
    if (std::strcmp(path, "-") == 0) {
        std::fflush(stdout);
        out->fd = dup(STDOUT_FILENO);
        return out->fd >= 0;
    }
    struct stat st {};
    const bool exists = lstat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        out->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        return out->fd >= 0;
    }
    // The new file gets the mode an existing one has, or what creating it
    // would have given (everything the file-creation mask allows).
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    if (fchmod(fd, mode) != 0) {
        const int err = errno;
        close(fd);
        unlink(temp.c_str());
        errno = err;
        return false;
    }
    out->fd = fd;
    out->temp = std::move(temp);
    return true;
}

// Writes all `len` bytes to `fd`; false with errno set.
bool write_all(int fd, const uint8_t *data, size_t len) {
    while (len) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Compresses the kept stream at level 9 into one gzip member with the
// header zlib writes (no name, no time, "maximum compression", Unix) and
// writes it to the file in pieces. Returns 0, or the value the close reports
// (Z_ERRNO when the last piece or the close failed); a failed full piece has
// been reported already. The output block first gets room for a quarter of
// the stream (fingerprint files shrink far more) and the worst case only
// when that does not suffice, so that a large file does not need twice its
// size in memory.
int finish_whole(writer *w) {
    static constexpr uint8_t GZIP_HEADER[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
        libdeflate_alloc_compressor(9), &libdeflate_free_compressor);
    std::unique_ptr<uint8_t, decltype(&std::free)> hold(nullptr, &std::free);
    size_t len = 0;
    if (c) {
        const size_t bound = libdeflate_deflate_compress_bound(c.get(), w->whole_len);
        for (size_t room = w->whole_len / 4 + 1024;; room = bound) {
            if (room > bound)
                room = bound;
            hold.reset(static_cast<uint8_t *>(std::malloc(sizeof GZIP_HEADER + room + 8)));
            if (!hold)
                break;
            len = libdeflate_deflate_compress(c.get(), w->whole, w->whole_len,
                                              hold.get() + sizeof GZIP_HEADER, room);
            if (len || room == bound)
                break;
        }
    }
    if (!hold) {
        w->failed = 1;
        tirvo_compile_out_of_memory(w->ctx);
        return 0;
    }
    TIRVO_ASSERT_TEXT(len != 0, "deflate output fits its bound");
    uint8_t *out = hold.get();
    std::memcpy(out, GZIP_HEADER, sizeof GZIP_HEADER);
    len += sizeof GZIP_HEADER;
    put_le32(out + len, libdeflate_crc32(0, w->whole, w->whole_len));
    put_le32(out + len + 4, static_cast<uint32_t>(w->whole_len));
    len += 8;
    std::free(w->whole);
    w->whole = nullptr;

    int rc = 0;
    for (size_t at = 0; at < len && !w->failed && rc == 0; at += WRITE_PIECE) {
        const size_t n = len - at < WRITE_PIECE ? len - at : WRITE_PIECE;
        if (write_all(w->fd, out + at, n))
            continue;
        if (at + n < len) {
            write_failed(w, nullptr, errno);
        } else {
            rc = Z_ERRNO;
            w->close_errno = errno;
        }
    }
    const int fd = w->fd;
    w->fd = -1;
    if (close(fd) != 0 && rc == 0 && !w->failed) {
        rc = Z_ERRNO;
        w->close_errno = errno;
    }
    return rc;
}

// Gives the written file its name, or removes it after a failure. Returns
// false (after its message) when the rename fails.
bool settle_output(const output &out, const char *path, bool ok) {
    if (out.temp.empty())
        return true;
    if (ok && std::rename(out.temp.c_str(), path) == 0)
        return true;
    const int err = errno;
    unlink(out.temp.c_str());
    if (!ok)
        return true;
    std::fprintf(tirvo_compile_messages(), "could not rename %s to %s: %s\n", out.temp.c_str(),
                 path, std::strerror(err));
    return false;
}

// One load limit checked against the written file.
struct limit_check {
    const char *what;   // the verb in front of the value
    uint64_t value;     // what the written file has
    uint64_t limit;     // the limit checked
    const char *unit;   // the value's unit
    const char *field;  // the field of tirvo_load_limits
    const char *option; // the option of tirvo_compile and tirvo_scan that sets it
};

// Whether the file passes `c`; prints why not: "<file> <what> <value>
// <unit>, <excess> more than the load limit of <limit> (<field>); ...".
bool within_limit(const tirvo_compile_ctx *ctx, const limit_check &c) {
    if (c.value <= c.limit)
        return true;
    std::fprintf(tirvo_compile_messages(),
                 "%s %s %" PRIu64 " %s, %" PRIu64 " more than the load limit of %" PRIu64
                 " (%s), so no host could load it with that limit; the file is not written: "
                 "lower --group-budget or split the fingerprint, or raise the limit with --%s=N "
                 "here and in every host that loads the file (tirvo_load_set_limits, tirvo_scan "
                 "--%s=N)\n",
                 ctx->dfa_file_name, c.what, c.value, c.unit, c.value - c.limit, c.limit, c.field,
                 c.option, c.option);
    return false;
}

// A file is only useful if hosts can load it: one that passes a load limit
// (the loader's default, or what --max-states and its kin set) is refused
// by every host that keeps that limit, so the compile fails instead of
// writing it. The writer counts what the loader checks: the uncompressed
// record bytes, the states and what the load holds in memory, the last
// worked out by the loader's own computation (tirvo_load_memory_bytes), so
// that the compile and the loader refuse at the same size.
bool within_load_limits(const tirvo_compile_ctx *ctx) {
    const tirvo_load_limits &l = ctx->checked_limits;
    const tirvo_load_extent &e = ctx->stored_extent;
    const uint64_t max_bytes =
        l.max_inflated_bytes ? l.max_inflated_bytes : TIRVO_LOAD_DEFAULT_MAX_INFLATED_BYTES;
    const uint64_t max_states =
        l.max_total_states ? l.max_total_states : TIRVO_LOAD_DEFAULT_MAX_TOTAL_STATES;
    const uint64_t max_memory =
        l.max_memory_bytes ? l.max_memory_bytes : TIRVO_LOAD_DEFAULT_MAX_MEMORY_BYTES;
    bool ok = within_limit(ctx, {"inflates to", ctx->stored_bytes, max_bytes, "bytes of records",
                                 "max_inflated_bytes", "max-inflated-bytes"});
    ok &= within_limit(ctx, {"holds", e.narrow_states + e.wide_states, max_states, "DFA states",
                             "max_total_states", "max-states"});
    ok &=
        within_limit(ctx, {"needs", tirvo_load_memory_bytes(&e), max_memory,
                           "bytes of memory when loaded", "max_memory_bytes", "max-memory-bytes"});
    return ok;
}

} // namespace

void tirvo_store_fingerprint(tirvo_compile_ctx *ctx) {
    errno = 0;
    output out;
    if (!open_output(ctx->dfa_file_name, &out)) {
        std::fprintf(tirvo_compile_messages(), "could not open %s for writing: %s\n",
                     ctx->dfa_file_name, std::strerror(errno));
        ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
        return;
    }
    // The record buffer is too large for the stack; one block serves every
    // record of the run.
    auto w = std::make_unique<writer>();
    w->ctx = ctx;
    w->name = std::strcmp(ctx->dfa_file_name, "-") == 0 ? "standard output" : ctx->dfa_file_name;
    w->fd = out.fd;
    w->whole_max = ctx->store_whole_max ? static_cast<size_t>(ctx->store_whole_max) : WHOLE_MAX;
    write_records(w.get());
    int rc = Z_OK;
    if (w->gz) {
        errno = 0;
        rc = gzclose(w->gz);
        w->close_errno = errno;
    } else if (!w->failed) {
        rc = finish_whole(w.get());
    }
    if (!w->failed && rc != Z_OK) {
        // The code is zlib's; Z_ERRNO means the system refused a write or
        // the close, and then its reason is the one to show.
        const char *reason = rc == Z_ERRNO ? std::strerror(w->close_errno) : zError(rc);
        std::fprintf(tirvo_compile_messages(),
                     "error while flushing and closing compressed file: %d (%s: %s)\n", rc, w->name,
                     reason);
        ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
    }
    const bool written = !w->failed && rc == Z_OK;
    const bool loads = !written || within_load_limits(ctx);
    if (!settle_output(out, ctx->dfa_file_name, written && loads) || !loads)
        ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
}
