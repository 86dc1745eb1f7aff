/*
 * Shared helpers of the engine fuzz targets and their seed writers: they silence engine output,
 * load a fingerprint from memory, and bind it into an agent. A fuzz_bound owns the agent (or the
 * lone matchable when binding fails), and each fuzz_stream keeps a reference to it, so the bound
 * must outlive every stream made from it. A stream holds its own shared frame and matcher, and
 * records each callback at an absolute stream offset. Feeding plans go through fuzz_decode_plan
 * and fuzz_encode_plan, and fuzz_feed plays a plan into a stream, always ending with special 257.
 */
#include "tests/fuzz/fuzz_engine_support.h"

#include "tests/runtime/engine/seed_fingerprints.h"
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/store/fp_compiled.h"
#include "tests/support/temp_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Reports every byte as written, so the cookie stream never sees a short write yet keeps nothing.
ssize_t discard(void *, const char *, size_t size) {
    return static_cast<ssize_t>(size);
}

int keep_all(void *, uint32_t, int) {
    return 1;
}

// pos is relative to the current block, so adding the stream offset of that block gives the
// absolute position recorded.
int record(void *user, uint32_t value, uint16_t pos) {
    auto *s = static_cast<fuzz_stream *>(user);
    if (value != TIRVO_EVENT_NEW_MAX_PARALLEL && value != TIRVO_EVENT_PARALLEL_LIMIT)
        s->seen.push_back({value, s->offset + pos});
    return 0;
}

// Caps the total data bytes of a decoded plan so that joining all of them stays within the 65534
// bytes one block call takes.
constexpr size_t MAX_STREAM = 60000;

} // namespace

void fuzz_engine_quiet() {
    // The static initializer runs the lambda once per process; the cookie stream is never closed
    // because the engine keeps writing to it.
    static const bool done = [] {
        cookie_io_functions_t io{};
        io.write = discard;
        FILE *f = fopencookie(nullptr, "w", io);
        tirvo_eng_set_error_stream(f);
        tirvo_eng_set_warning_stream(f);
        tirvo_eng_set_debug_stream(f);
        return tirvo_eng_thread_init() == 0;
    }();
    (void)done;
}

tirvo_fingerprint *fuzz_load_bytes(const std::string &file) {
    // An empty input returns null without reaching fmemopen.
    if (file.empty())
        return nullptr;
    FILE *f = fmemopen(const_cast<char *>(file.data()), file.size(), "rb");
    if (!f)
        return nullptr;
    tirvo_fingerprint *fp = nullptr;
    // Any nonzero status yields null, whatever the loader left in fp.
    if (tirvo_load_fingerprint(f, &fp, "fuzz") != 0)
        fp = nullptr;
    std::fclose(f);
    return fp;
}

fuzz_bound::fuzz_bound(const tirvo_fingerprint *file) {
    matchable = tirvo_matchable_new();
    if (!matchable || tirvo_matchable_add_file(matchable, file) != 0)
        return;
    // From here the agent owns the matchable, which is why the destructor frees only one of the
    // two.
    agent = tirvo_agent_new(1, &matchable, keep_all, nullptr);
}

fuzz_bound::~fuzz_bound() {
    if (agent)
        tirvo_agent_free(agent);
    else
        tirvo_matchable_free(matchable);
}

fuzz_stream::fuzz_stream(const fuzz_bound &bound) : b(bound) {
    if (!b.agent)
        return;
    shared = tirvo_agent_new_shared_frame(b.agent);
    // A null frame is acceptable only when the agent needs no frame bytes; otherwise ready stays
    // false.
    if (!shared && tirvo_agent_shared_frame_size(b.agent) > 0)
        return;
    ready = tirvo_matcher_init(&m, b.matchable) == 0;
}

fuzz_stream::~fuzz_stream() {
    tirvo_matcher_uninit(&m);
    tirvo_agent_free_shared_frame(shared);
}

void fuzz_stream::block(std::string_view data) {
    // Each call first tells the engine the absolute offset; only block and gap advance it, a
    // special takes no stream bytes.
    tirvo_eng_set_stream_offset(static_cast<int64_t>(offset));
    tirvo_match_block(b.agent, shared, &m, nullptr, reinterpret_cast<const uint8_t *>(data.data()),
                      data.size(), record, this);
    offset += data.size();
}

void fuzz_stream::special(uint32_t c) {
    tirvo_eng_set_stream_offset(static_cast<int64_t>(offset));
    tirvo_match_special(b.agent, shared, &m, nullptr, c, record, this);
}

void fuzz_stream::gap(uint64_t n) {
    tirvo_eng_set_stream_offset(static_cast<int64_t>(offset));
    tirvo_match_gap(b.agent, shared, &m, nullptr, n, record, this);
    offset += n;
}

std::string fuzz_stream::shared_bytes() const {
    if (!shared)
        return {};
    return std::string(static_cast<const char *>(shared),
                       static_cast<size_t>(tirvo_agent_shared_frame_size(b.agent)));
}

std::vector<fuzz_step> fuzz_decode_plan(std::string_view in) {
    std::vector<fuzz_step> plan;
    size_t total = 0;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = static_cast<uint8_t>(in[i++]);
        if (b < 0xC0) {
            // Short form: 0x05 gives 6 bytes; long form: 0x81 gives (1 + 1) x 64 = 128. The count
            // is then clipped to the remaining input and to the cap, and zero ends decoding.
            size_t n = b < 0x80 ? size_t{b} + 1 : (size_t{b & 0x3Fu} + 1) * 64;
            n = std::min({n, in.size() - i, MAX_STREAM - total});
            if (n == 0)
                break;
            plan.push_back({fuzz_step::data, std::string(in.substr(i, n)), 0});
            i += n;
            total += n;
        } else if (b < 0xC4) {
            plan.push_back({fuzz_step::special, {}, 256u + (b & 3u)});
        } else {
            // 0xC4 gives 1 and 0xDF gives 28; from 0xE0 on, 0xE0 gives 1 and 0xE6 gives 64.
            const uint64_t n = b < 0xE0 ? uint64_t{b} - 0xC3 : uint64_t{1} << (b - 0xE0);
            plan.push_back({fuzz_step::gap, {}, n});
        }
    }
    return plan;
}

std::string fuzz_encode_plan(const std::vector<fuzz_step> &steps) {
    std::string out;
    for (const fuzz_step &s : steps) {
        switch (s.kind) {
        case fuzz_step::data:
            // Pieces of at most 128 bytes keep the header n - 1 below 0x80, the short form.
            for (size_t at = 0; at < s.bytes.size(); at += 128) {
                const size_t n = std::min<size_t>(128, s.bytes.size() - at);
                out += static_cast<char>(n - 1);
                out += s.bytes.substr(at, n);
            }
            break;
        case fuzz_step::special:
            out += static_cast<char>(0xC0 + (s.n - 256));
            break;
        case fuzz_step::gap:
            // Gaps up to 28 use the linear form; larger ones use the trailing-zero count, so 64
            // becomes 0xE6.
            out += static_cast<char>(s.n <= 28 ? 0xC3 + s.n : 0xE0 + __builtin_ctzll(s.n));
            break;
        }
    }
    return out;
}

void fuzz_feed(fuzz_stream &s, const std::vector<fuzz_step> &plan, bool whole) {
    std::string pending;
    for (const fuzz_step &step : plan) {
        if (step.kind == fuzz_step::data) {
            // With whole, data is buffered and flushed before any special or gap, so step order is
            // kept.
            if (whole) {
                pending += step.bytes;
            } else {
                s.block(step.bytes);
            }
            continue;
        }
        if (!pending.empty()) {
            s.block(pending);
            pending.clear();
        }
        if (step.kind == fuzz_step::special)
            s.special(static_cast<uint32_t>(step.n));
        else
            s.gap(step.n);
    }
    if (!pending.empty())
        s.block(pending);
    s.special(257);
}

bool fuzz_compile_seed(const seed_fingerprint &seed, std::string *records) {
    temp_dir dir;
    const std::string out = dir.file("seed.fp");
    {
        fp_compiled c(seed.text, out);
        if (c.status != 0) {
            std::fprintf(stderr, "%s: compile failed with %d\n", seed.name, c.status);
            return false;
        }
    }
    bool ok = false;
    // ok carries success through both the read and the gunzip.
    const std::string gz = read_file(out, &ok);
    if (ok)
        *records = fp_test_gunzip(gz, &ok);
    if (!ok)
        std::fprintf(stderr, "%s: the compiled file cannot be read back\n", seed.name);
    return ok;
}

bool fuzz_write_seed(const std::string &dir, const std::string &name, const std::string &bytes) {
    if (!write_file(dir + "/" + name, bytes)) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        return false;
    }
    return true;
}
