// The benchmark rule sets (bench/ruleset.h) for scripts: writes a set's
// fingerprint or stream data, describes a set, and compiles and runs it with
// the peer streaming matcher when built with it (bench/ruleset_table.sh
// measures that run's time and memory from outside).
//
// Usage:
//   ruleset_tool fingerprint N        the fingerprint of the set of N branches
//   ruleset_tool input N BYTES        one stream of BYTES bytes of its data
//   ruleset_tool summary N            rules per template, and the hit rules
//   ruleset_tool peer N FILE          compiles the set with the peer (streaming mode),
//                                     scans FILE as one stream and prints
//                                     "database B stream S matches M"
// Status: 0 done, 1 the peer refused the set, 2 usage, 3 built without the peer.
#include "bench/ruleset.h"

#ifdef TIRVO_BENCH_PEER
#include <hs.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: ruleset_tool fingerprint N | input N BYTES | summary N | "
                         "peer N FILE\n");
    return 2;
}

int summary(const ruleset &rs) {
    std::map<std::string, int> kinds;
    for (const ruleset_rule &r : rs.rules)
        ++kinds[r.kind];
    for (const auto &[kind, n] : kinds)
        std::printf("%5d %s\n", n, kind.c_str());
    std::printf("hit rules:");
    for (size_t i : rs.hits)
        std::printf(" %u (%s)", rs.rules[i].id, rs.rules[i].kind);
    std::printf("\n");
    return 0;
}

#ifdef TIRVO_BENCH_PEER
int count_match(unsigned, unsigned long long, unsigned long long, unsigned, void *user) {
    ++*static_cast<unsigned long long *>(user);
    return 0;
}

int peer(const ruleset &rs, const char *file) {
    std::vector<const char *> exprs;
    std::vector<unsigned> flags, ids;
    for (const ruleset_rule &r : rs.rules) {
        exprs.push_back(r.peer.c_str());
        flags.push_back(HS_FLAG_DOTALL | (r.caseless ? HS_FLAG_CASELESS : 0));
        ids.push_back(r.id);
    }
    hs_database_t *db = nullptr;
    hs_compile_error_t *err = nullptr;
    if (hs_compile_multi(exprs.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(exprs.size()), HS_MODE_STREAM, nullptr, &db,
                         &err) != HS_SUCCESS) {
        std::printf("refused: %s\n", err && err->message ? err->message : "?");
        hs_free_compile_error(err);
        return 1;
    }
    size_t db_bytes = 0, stream_bytes = 0;
    hs_database_size(db, &db_bytes);
    hs_stream_size(db, &stream_bytes);
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hs_scratch_t *scratch = nullptr;
    hs_stream_t *stream = nullptr;
    unsigned long long matches = 0;
    if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS ||
        hs_open_stream(db, 0, &stream) != HS_SUCCESS)
        return 1;
    hs_scan_stream(stream, data.data(), static_cast<unsigned>(data.size()), 0, scratch, count_match,
                   &matches);
    hs_close_stream(stream, scratch, count_match, &matches);
    std::printf("database %zu stream %zu matches %llu\n", db_bytes, stream_bytes, matches);
    hs_free_scratch(scratch);
    hs_free_database(db);
    return 0;
}
#else
int peer(const ruleset &, const char *) {
    std::fprintf(stderr, "ruleset_tool: built without the peer (scripts/setup.sh bench)\n");
    return 3;
}
#endif

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const std::string what = argv[1];
    const int n = std::atoi(argv[2]);
    if (n <= 0)
        return usage();
    const ruleset rs = ruleset_make(n);
    if (what == "fingerprint" && argc == 3) {
        std::fputs(ruleset_fingerprint(rs).c_str(), stdout);
        return 0;
    }
    if (what == "input" && argc == 4) {
        std::mt19937 rng(7);
        std::vector<uint8_t> data;
        ruleset_stream(rs, rng, static_cast<size_t>(std::atol(argv[3])), &data);
        std::fwrite(data.data(), 1, data.size(), stdout);
        return 0;
    }
    if (what == "summary" && argc == 3)
        return summary(rs);
    if (what == "peer" && argc == 4)
        return peer(rs, argv[3]);
    return usage();
}
