/* The worked example of docs/host.md: a C host that loads one compiled
 * fingerprint file and matches one data file as three streams:
 *
 *   stream   the data in blocks of BLOCK bytes, then the end of data;
 *   clone    a copy of the stream's matcher taken after the first block,
 *            fed the same rest as the stream;
 *   gapped   a fresh stream that loses bytes 8 to 11 of the data (a hole
 *            in a capture), reported to the engine as a gap.
 *
 * It prints "NAME: situation ID at OFFSET" for every situation, where
 * OFFSET counts the stream bytes up to and including the byte that
 * completed the match (gap bytes included).
 *
 *     stream_host FINGERPRINT_FILE DATA_FILE [BLOCK]
 *
 * Exit status 0 when some stream found a situation, 1 when none did, 2 on
 * an error. */
#include <tirvo/tirvo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One stream as the host sees it: its name, its matcher and the stream
 * bytes fed before the call in progress (the callback adds the position
 * in the block to it). */
struct stream {
    const char *name;
    tirvo_matcher matcher;
    unsigned long long fed;
    unsigned long found;
};

static int on_report(void *user_data, uint32_t value, uint16_t pos) {
    struct stream *s = (struct stream *)user_data;
    if (value == TIRVO_EVENT_NEW_MAX_PARALLEL || value == TIRVO_EVENT_PARALLEL_LIMIT)
        return 0; /* the engine's diagnostic events, not situations */
    printf("%s: situation %u at %llu\n", s->name, (unsigned)value, s->fed + pos);
    ++s->found;
    return 0;
}

/* Keeps every situation of every matchable. */
static int keep_all(void *data, uint32_t sid, int matchable_ix) {
    (void)data;
    (void)sid;
    (void)matchable_ix;
    return 1;
}

/* Feeds data[from .. to) to `s` in blocks of `block` bytes. */
static void feed(tirvo_agent *agent, void *frame, struct stream *s, const unsigned char *data,
                 size_t from, size_t to, size_t block) {
    while (from < to) {
        size_t n = to - from < block ? to - from : block;
        tirvo_match_block(agent, frame, &s->matcher, NULL, data + from, n, on_report, s);
        s->fed += n;
        from += n;
    }
}

/* Ends a stream: the end-of-data symbol, then the matcher's release. */
static void finish(tirvo_agent *agent, void *frame, struct stream *s) {
    tirvo_match_special(agent, frame, &s->matcher, NULL, TIRVO_SYMBOL_END, on_report, s);
    tirvo_matcher_uninit(&s->matcher);
}

/* Reads a whole file into a new block; null when it cannot. */
static unsigned char *read_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    long n;
    if (f == NULL)
        return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = (unsigned char *)malloc((size_t)n + 1);
        if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        *size = (size_t)n;
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv) {
    tirvo_fingerprint *fp = NULL;
    tirvo_matchable *matchable;
    tirvo_agent *agent;
    void *frame;
    struct stream stream = {"stream", {{0, 0}, 0}, 0, 0};
    struct stream clone = {"clone", {{0, 0}, 0}, 0, 0};
    struct stream gapped = {"gapped", {{0, 0}, 0}, 0, 0};
    unsigned char *data;
    size_t size = 0, block = 4, first;
    int rc;

    if (argc < 3 || argc > 4 || (argc == 4 && (block = (size_t)atoi(argv[3])) == 0)) {
        fprintf(stderr, "usage: stream_host FINGERPRINT_FILE DATA_FILE [BLOCK]\n");
        return 2;
    }
    /* 1. Settings, then this thread's instance-count table. */
    tirvo_eng_set_error_stream(stderr);
    tirvo_eng_set_warning_stream(stderr);
    tirvo_eng_set_debug_stream(stderr);
    if (tirvo_eng_thread_init() != 0)
        return 2;

    /* 2. Load: the loader says why it refused a file on the error stream;
     * the result code has a fixed text too. */
    rc = tirvo_load_fingerprint_file(argv[1], &fp);
    if (rc != 0) {
        fprintf(stderr, "stream_host: %s: %s\n", argv[1], tirvo_load_error_text(rc));
        return 2;
    }

    /* 3. Bind: one matchable with the one file, one agent, its shared frame. */
    matchable = tirvo_matchable_new();
    if (matchable == NULL || tirvo_matchable_add_file(matchable, fp) != 0)
        return 2;
    agent = tirvo_agent_new(1, &matchable, keep_all, NULL);
    if (agent == NULL) {
        tirvo_matchable_free(matchable);
        return 2;
    }
    frame = tirvo_agent_new_shared_frame(agent);
    data = read_file(argv[2], &size);
    if (frame == NULL || data == NULL) {
        fprintf(stderr, "stream_host: cannot read %s\n", argv[2]);
        return 2;
    }

    /* 4. The stream, and its clone after the first block. */
    if (tirvo_matcher_init(&stream.matcher, matchable) != 0)
        return 2;
    first = size < block ? size : block;
    feed(agent, frame, &stream, data, 0, first, block);
    if (tirvo_matcher_clone(&clone.matcher, &stream.matcher, matchable) != 0)
        return 2;
    clone.fed = stream.fed;
    feed(agent, frame, &stream, data, first, size, block);
    feed(agent, frame, &clone, data, first, size, block);
    finish(agent, frame, &stream);
    finish(agent, frame, &clone);

    /* 5. A stream with a hole: bytes 8 to 11 never arrive. */
    if (tirvo_matcher_init(&gapped.matcher, matchable) != 0)
        return 2;
    feed(agent, frame, &gapped, data, 0, size < 8 ? size : 8, block);
    if (size > 8) {
        size_t lost = size < 12 ? size - 8 : 4;
        tirvo_match_gap(agent, frame, &gapped.matcher, NULL, lost, on_report, &gapped);
        gapped.fed += lost;
        feed(agent, frame, &gapped, data, 8 + lost, size, block);
    }
    finish(agent, frame, &gapped);

    /* 6. Release in the reverse order of making. */
    free(data);
    tirvo_agent_free_shared_frame(frame);
    tirvo_agent_free(agent);
    tirvo_free_fingerprint(fp);
    tirvo_eng_thread_uninit();
    return stream.found + clone.found + gapped.found > 0 ? 0 : 1;
}
