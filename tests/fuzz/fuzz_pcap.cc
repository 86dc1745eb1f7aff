// libFuzzer target of tirvo_scan's capture reader: the input is a capture
// file (pcap or pcapng), read through the reader with its link layers, IP
// fragment reassembly and TCP and UDP streams, and every stream is fed to
// the engine as its chunks arrive, with the "plain" and "variables" seed
// fingerprints (tests/engine/seed_fingerprints.h) side by side.
//
// Besides crashes and sanitizer reports it checks the reader's promises to
// its consumer: a stream id opens once, gets chunks only while open (no
// empty data chunk), closes once, and every stream opened is closed when the
// read returns, whatever the result. A broken promise is printed and aborts.
#include "scan/tirvo_scan_capture.h"
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/runtime/loader/fp_test_file.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fingerprints every stream is fed to, loaded and bound once.
struct fuzz_file {
    tirvo_fingerprint *fp = nullptr;
    std::unique_ptr<fuzz_bound> bound;

    fuzz_file() = default;
    fuzz_file(fuzz_file &&o) noexcept : fp(o.fp), bound(std::move(o.bound)) { o.fp = nullptr; }
    fuzz_file(const fuzz_file &) = delete;
    ~fuzz_file() {
        bound.reset();
        tirvo_free_fingerprint(fp);
    }
};

std::vector<fuzz_file> &files() {
    static std::vector<fuzz_file> f;
    return f;
}

[[noreturn]] void broken(const char *what, uint64_t id) {
    std::fprintf(stderr, "fuzz_pcap: %s (stream %llu)\n", what,
                 static_cast<unsigned long long>(id));
    std::abort();
}

// One stream's engine side: a fuzz stream per fingerprint.
struct open_stream {
    std::vector<std::unique_ptr<fuzz_stream>> streams;
};

void feed(open_stream &s, const tirvo_scan_chunk &chunk) {
    for (auto &fs : s.streams) {
        if (!fs->ready)
            continue;
        if (chunk.gap != 0) {
            fs->gap(chunk.gap);
            continue;
        }
        for (size_t at = 0; at < chunk.data.size(); at += 65534)
            fs->block(std::string_view(chunk.data).substr(at, 65534));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_engine_quiet();
    for (const seed_fingerprint &seed : seed_fingerprints()) {
        std::string name = seed.name;
        if (name != "plain" && name != "variables")
            continue;
        std::string records;
        fuzz_file f;
        if (fuzz_compile_seed(seed, &records))
            f.fp = fuzz_load_bytes(fp_test_zlib(records));
        if (f.fp == nullptr) {
            std::fprintf(stderr, "fuzz_pcap: seed fingerprint %s does not load\n", seed.name);
            std::abort();
        }
        f.bound = std::make_unique<fuzz_bound>(f.fp);
        files().push_back(std::move(f));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string copy(reinterpret_cast<const char *>(data), size);
    std::FILE *file = fmemopen(copy.data(), copy.size() == 0 ? 1 : copy.size(), "rb");
    if (file == nullptr)
        return 0;
    std::map<uint64_t, open_stream> open;
    std::map<uint64_t, bool> closed;
    tirvo_scan_sink sink{[&](uint64_t id, const std::string &, uint32_t) {
                             if (open.count(id) != 0 || closed.count(id) != 0)
                                 broken("opened twice", id);
                             open_stream &s = open[id];
                             for (const fuzz_file &f : files())
                                 s.streams.push_back(std::make_unique<fuzz_stream>(*f.bound));
                         },
                         [&](uint64_t id, tirvo_scan_chunk &&chunk) {
                             auto it = open.find(id);
                             if (it == open.end())
                                 broken("chunk of a stream not open", id);
                             if (chunk.gap == 0 && chunk.data.empty())
                                 broken("empty data chunk", id);
                             feed(it->second, chunk);
                         },
                         [&](uint64_t id) {
                             auto it = open.find(id);
                             if (it == open.end())
                                 broken("closed while not open", id);
                             for (auto &fs : it->second.streams)
                                 if (fs->ready)
                                     fs->special(257);
                             open.erase(it);
                             closed[id] = true;
                         }};
    std::string error;
    tirvo_scan_read_capture_file(file, "fuzz", sink, &error);
    if (!open.empty())
        broken("left open after the read", open.begin()->first);
    return 0;
}
