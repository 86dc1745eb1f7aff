/* A minimal C host of the tirvo run-time library: loads one compiled
 * fingerprint file, matches one file as one stream in blocks of 1460 bytes
 * (a TCP segment's worth), feeds the end of the stream, and prints
 * "situation ID at OFFSET" for every situation.
 *
 *     scan_host FINGERPRINT_FILE DATA_FILE
 *
 * Exit status 0 when a situation was found, 1 when none, 2 on an error. */
#include <tirvo/tirvo.h>

#include <stdio.h>
#include <stdlib.h>

/* What the callback needs: the stream bytes fed before the current call. */
struct host_state {
    unsigned long long fed;
    unsigned long found;
};

static int on_situation(void *user_data, uint32_t value, uint16_t pos) {
    struct host_state *st = (struct host_state *)user_data;
    if (value == TIRVO_EVENT_NEW_MAX_PARALLEL || value == TIRVO_EVENT_PARALLEL_LIMIT)
        return 0; /* the engine's diagnostic events */
    printf("situation %u at %llu\n", (unsigned)value, st->fed + pos);
    ++st->found;
    return 0;
}

static int keep_all(void *data, uint32_t sid, int matchable_ix) {
    (void)data;
    (void)sid;
    (void)matchable_ix;
    return 1;
}

int main(int argc, char **argv) {
    tirvo_fingerprint *fp = NULL;
    tirvo_matchable *matchable;
    tirvo_agent *agent;
    tirvo_matcher matcher;
    struct host_state st = {0, 0};
    unsigned char block[1460];
    void *frame;
    FILE *data;
    size_t n;

    if (argc != 3) {
        fprintf(stderr, "usage: scan_host FINGERPRINT_FILE DATA_FILE\n");
        return 2;
    }
    tirvo_eng_set_error_stream(stderr);
    tirvo_eng_set_warning_stream(stderr);
    tirvo_eng_set_debug_stream(stderr);
    if (tirvo_eng_thread_init() != 0)
        return 2;
    if (tirvo_load_fingerprint_file(argv[1], &fp) != 0) {
        fprintf(stderr, "scan_host: cannot load %s\n", argv[1]);
        return 2;
    }
    matchable = tirvo_matchable_new();
    if (matchable == NULL || tirvo_matchable_add_file(matchable, fp) != 0)
        return 2;
    agent = tirvo_agent_new(1, &matchable, keep_all, NULL);
    if (agent == NULL)
        return 2;
    frame = tirvo_agent_new_shared_frame(agent);
    if (tirvo_matcher_init(&matcher, matchable) != 0)
        return 2;
    data = fopen(argv[2], "rb");
    if (data == NULL) {
        fprintf(stderr, "scan_host: cannot open %s\n", argv[2]);
        return 2;
    }
    while ((n = fread(block, 1, sizeof block, data)) > 0) {
        tirvo_match_block(agent, frame, &matcher, NULL, block, (uint32_t)n, on_situation, &st);
        st.fed += n;
    }
    fclose(data);
    tirvo_match_special(agent, frame, &matcher, NULL, TIRVO_SYMBOL_END, on_situation, &st);
    tirvo_matcher_uninit(&matcher);
    tirvo_agent_free_shared_frame(frame);
    tirvo_agent_free(agent);
    tirvo_free_fingerprint(fp);
    tirvo_eng_thread_uninit();
    return st.found > 0 ? 0 : 1;
}
