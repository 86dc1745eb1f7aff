/* A C host of the run-time library: includes the public headers (the host
 * header and the inspection header) with a C
 * compiler, sets the engine's streams and allocators, loads a small file it
 * writes itself and one in the old format, binds an agent, and checks the
 * results. Exits with 0 when everything holds and prints what failed
 * otherwise. */
#include <tirvo/tirvo.h>
#include <tirvo/tirvo_inspect.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

_Static_assert(sizeof(tirvo_fp_state) == 32, "state records have 32 bytes");
_Static_assert(sizeof(tirvo_fp_count) == 48, "count information has 48 bytes");
_Static_assert(sizeof(tirvo_location) == 24, "a location has six 32-bit fields");

static int failures;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static int obtained;

static void *counting_obtain(size_t size) {
    ++obtained;
    return malloc(size);
}

/* Appends the field `id` (13000-13044) with the 32-bit value `v` to `buf`
 * at `*pos`: header 0x0A | L << 4, the id's low byte, 6, then L value bytes
 * least significant first. */
static void put_i32(unsigned char *buf, size_t *pos, unsigned id, unsigned v) {
    unsigned char value[4];
    int len = 0;
    while (v) {
        value[len++] = (unsigned char)v;
        v >>= 8;
    }
    buf[(*pos)++] = (unsigned char)(0x0A | len << 4);
    buf[(*pos)++] = (unsigned char)(id & 0xFF);
    buf[(*pos)++] = 6;
    memcpy(buf + *pos, value, (size_t)len);
    *pos += (size_t)len;
}

/* Closes the record that starts at `start`: writes its length after the
 * kind byte, most significant first. */
static void end_record(unsigned char *buf, size_t start, size_t pos) {
    unsigned long len = (unsigned long)(pos - start);
    buf[start + 1] = (unsigned char)(len >> 24);
    buf[start + 2] = (unsigned char)(len >> 16);
    buf[start + 3] = (unsigned char)(len >> 8);
    buf[start + 4] = (unsigned char)len;
}

/* A file with a header (file id 9, two situations) and the two situation
 * records 40 and -3, zlib-compressed into `f`. */
static void write_file(FILE *f) {
    unsigned char raw[128], packed[256];
    size_t pos = 0, start;
    uLongf packed_len = sizeof packed;

    start = pos;
    raw[pos] = 1;
    pos += 5;
    put_i32(raw, &pos, 13000, 1);
    put_i32(raw, &pos, 13037, 9);
    put_i32(raw, &pos, 13003, 0);
    put_i32(raw, &pos, 13004, 0);
    put_i32(raw, &pos, 13005, 0);
    put_i32(raw, &pos, 13039, 2);
    put_i32(raw, &pos, 13041, 0);
    end_record(raw, start, pos);
    start = pos;
    raw[pos] = 3;
    pos += 5;
    put_i32(raw, &pos, 13040, 40);
    end_record(raw, start, pos);
    start = pos;
    raw[pos] = 3;
    pos += 5;
    put_i32(raw, &pos, 13040, (unsigned)-3);
    end_record(raw, start, pos);

    CHECK(compress(packed, &packed_len, raw, (uLong)pos) == Z_OK);
    fwrite(packed, 1, packed_len, f);
    rewind(f);
}

static int keep_all(void *data, uint32_t sid, int matchable_ix) {
    (void)data;
    (void)sid;
    (void)matchable_ix;
    return 1;
}

/* A host embeds a matcher: a zero-filled one counts as empty, and a matcher
 * of a matchable without files has nothing to run. */
static void check_matcher(tirvo_agent *agent, tirvo_matchable *m, void *frame) {
    struct {
        int before;
        tirvo_matcher matcher;
        int after;
    } host = {1, {{NULL, NULL}, NULL}, 2};
    const uint8_t data[3] = {'a', 'b', 'c'};

    tirvo_matcher_uninit(&host.matcher);
    CHECK(tirvo_matcher_init(&host.matcher, m) == 0);
    CHECK(host.matcher.local_frame == NULL);
    tirvo_match_block(agent, frame, &host.matcher, NULL, data, sizeof data,
                      tirvo_match_default_callback, NULL);
    tirvo_match_special(agent, frame, &host.matcher, NULL, 257, tirvo_match_default_callback, NULL);
    tirvo_match_gap(agent, frame, &host.matcher, NULL, 10, tirvo_match_default_callback, NULL);
    tirvo_matcher_uninit(&host.matcher);
    CHECK(host.before == 1 && host.after == 2);
}

/* A matchable refuses `fp`, which has no DFA; an agent over the empty
 * matchable has an empty shared frame and no variables. */
static void check_agent(const tirvo_fingerprint *fp) {
    tirvo_matchable *m = tirvo_matchable_new();
    tirvo_agent *agent;
    uint64_t value = 5;
    uint8_t digest[20];
    void *frame;

    CHECK(m != NULL);
    if (!m)
        return;
    CHECK(tirvo_matchable_add_file(m, fp) == -1);
    CHECK(tirvo_matchable_num_files(m) == 0);
    agent = tirvo_agent_new(1, &m, keep_all, NULL);
    CHECK(agent != NULL);
    if (!agent) {
        tirvo_matchable_free(m);
        return;
    }
    CHECK(tirvo_agent_shared_frame_size(agent) == 0);
    frame = tirvo_agent_new_shared_frame(agent);
    CHECK(frame != NULL);
    CHECK(tirvo_agent_get_var(frame, agent, "x", 32, &value) == -1 && value == 5);
    tirvo_agent_digest_copy(digest, agent);
    CHECK(tirvo_agent_digest_compare(digest, agent) == 0);
    check_matcher(agent, m, frame);
    tirvo_agent_free_shared_frame(frame);
    tirvo_agent_free(agent);
}

/* The engine's thread set-up and statistics as a C host uses them. */
static void check_engine_threads(void) {
    tirvo_eng_callback callback = NULL;
    CHECK(tirvo_eng_thread_ready() == 0);
    CHECK(tirvo_eng_thread_init() == 0);
    CHECK(tirvo_eng_thread_init() == 0);
    CHECK(tirvo_eng_thread_ready() == 1);
    tirvo_eng_set_stream_offset(1000);
    tirvo_eng_reset_max_parallel();
    CHECK(tirvo_eng_max_parallel() == 1);
    CHECK(strcmp(tirvo_eng_max_parallel_name(), "<unknown>") == 0);
    CHECK(strcmp(tirvo_eng_error_name(3), "Reached end of input block") == 0);
    CHECK(TIRVO_EVENT_NEW_MAX_PARALLEL == 70912 && TIRVO_EVENT_PARALLEL_LIMIT == 70913);
    CHECK(callback == NULL);
    tirvo_eng_thread_uninit();
    CHECK(tirvo_eng_thread_ready() == 0);
}

int main(void) {
    tirvo_fingerprint *fp = NULL;
    FILE *f = tmpfile();
    FILE *errors = tmpfile();
    char text[256];
    size_t len;

    CHECK(f != NULL && errors != NULL);
    if (!f || !errors)
        return 1;
    tirvo_eng_set_error_stream(errors);
    tirvo_eng_set_warning_stream(errors);
    tirvo_eng_set_debug_stream(errors);
    tirvo_eng_set_major(2);
    CHECK(tirvo_eng_major() == 2);
    CHECK(tirvo_eng_fpver() == 1);

    tirvo_set_allocators(
        counting_obtain, free, counting_obtain, free, counting_obtain, free, counting_obtain, free,
        counting_obtain, free, counting_obtain, free, counting_obtain, free, counting_obtain, free,
        counting_obtain, free, counting_obtain, free, counting_obtain, free, counting_obtain, free,
        counting_obtain, free, counting_obtain, free, counting_obtain, free, counting_obtain, free,
        counting_obtain, free, counting_obtain, free, counting_obtain, free, counting_obtain, free,
        counting_obtain, free, counting_obtain, free, counting_obtain, free, counting_obtain, free);

    write_file(f);
    CHECK(tirvo_load_fingerprint(f, &fp, "c-host.fp") == tirvo_load_error_success);
    CHECK(fp != NULL);
    if (fp) {
        CHECK(fp->file_id == 9);
        CHECK(fp->num_situations == 2);
        CHECK(fp->situations[0] == -3 && fp->situations[1] == 40);
        CHECK(tirvo_fingerprint_has_situation(fp, 40) == 1);
        CHECK(tirvo_fingerprint_has_situation(fp, -3) == 1);
        CHECK(tirvo_fingerprint_has_situation(fp, 41) == 0);
        CHECK(strcmp(fp->file_name, "c-host.fp") == 0);
        check_agent(fp);
        tirvo_free_fingerprint(fp);
    }
    CHECK(obtained > 0);
    fclose(f);

    f = tmpfile();
    CHECK(f != NULL);
    if (f) {
        fwrite("ZkvM\0\0\0\2", 1, 8, f);
        rewind(f);
        CHECK(tirvo_load_fingerprint(f, &fp, "old.fp") == tirvo_load_error_old_format);
        CHECK(fp == NULL);
        fclose(f);
    }
    CHECK(tirvo_load_fingerprint_file("/nonexistent/c-host.fp", &fp) == tirvo_load_error_read);
    CHECK(strcmp(tirvo_load_error_text(6), "Decoding error") == 0);
    {
        /* The load limits from C: a zero field keeps its default. */
        tirvo_load_limits limits = {0, 5, 0};
        tirvo_load_set_limits(&limits);
        tirvo_load_get_limits(&limits);
        CHECK(limits.max_total_states == 5);
        CHECK(limits.max_inflated_bytes == TIRVO_LOAD_DEFAULT_MAX_INFLATED_BYTES);
        CHECK(limits.max_memory_bytes == TIRVO_LOAD_DEFAULT_MAX_MEMORY_BYTES);
        tirvo_load_set_limits(NULL);
    }
    check_engine_threads();

    fflush(errors);
    rewind(errors);
    len = fread(text, 1, sizeof text - 1, errors);
    text[len] = '\0';
    CHECK(strcmp(text, "Cannot match fingerprint file c-host.fp: it holds no DFA\n"
                       "could not load fingerprint file old.fp: 14 (Old DFA format detected (this "
                       "error code used only internally))\n") == 0);
    tirvo_eng_set_error_stream(NULL);
    tirvo_eng_set_warning_stream(NULL);
    tirvo_eng_set_debug_stream(NULL);
    fclose(errors);

    if (failures == 0)
        printf("all C host checks passed\n");
    return failures == 0 ? 0 : 1;
}
