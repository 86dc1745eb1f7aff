#include "tests/runtime/engine/feeds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <utility>

namespace {

// A feed cut for one feeding mode, and where the cloned mode clones.
struct feed_plan {
    feed steps;
    size_t clone_after = SIZE_MAX; // steps fed before the clone; SIZE_MAX for none
};

// Cuts every block of `f` as `mode` cuts an input; special symbols stay
// where they are, and empty blocks are left out. The cloned mode clones
// after a random step.
feed_plan plan_feed(const feed &f, feeding_mode mode, uint32_t seed) {
    std::mt19937 rng(seed);
    feed_plan plan;
    for (const feed_step &s : f) {
        if (s.bytes.empty()) {
            if (s.special != 0) // an empty block is no step at all
                plan.steps.push_back(s);
            continue;
        }
        size_t at = 0;
        for (size_t n : plan_feeding(mode, s.bytes.size(), static_cast<uint32_t>(rng())).blocks) {
            plan.steps.push_back({s.bytes.substr(at, n)});
            at += n;
        }
    }
    if (mode == feeding_mode::cloned)
        plan.clone_after = std::uniform_int_distribution<size_t>(0, plan.steps.size())(rng);
    return plan;
}

void feed_one(stream_run &r, const feed_step &s) {
    if (!s.bytes.empty())
        r.block(s.bytes);
    else if (s.gap != 0)
        r.gap(s.gap);
    else
        r.special(s.special);
}

// The situations of a matcher of `e` fed `plan` and then the end symbol,
// and in cloned mode those of the copy, which is fed the rest too.
std::pair<std::vector<seen>, std::vector<seen>> run_plan(const fp_engine &e,
                                                         const feed_plan &plan) {
    stream_run run(e);
    std::unique_ptr<stream_run> copy;
    for (size_t k = 0; k <= plan.steps.size(); ++k) {
        if (k == plan.clone_after)
            copy = run.clone();
        if (k == plan.steps.size())
            break;
        feed_one(run, plan.steps[k]);
        if (copy)
            feed_one(*copy, plan.steps[k]);
    }
    run.special(257);
    if (!copy)
        return {run.situations(), {}};
    copy->special(257);
    return {run.situations(), copy->situations()};
}

} // namespace

std::vector<seen> situations_every_way(const fp_engine &e, const feed &f, uint32_t seed,
                                       const std::string &what) {
    const std::vector<seen> whole = run_plan(e, plan_feed(f, feeding_mode::whole, seed)).first;
    for (feeding_mode mode : all_feeding_modes) {
        if (mode == feeding_mode::whole)
            continue;
        const auto [run, copy] = run_plan(e, plan_feed(f, mode, seed));
        EXPECT_EQ(run, whole) << feeding_mode_name(mode) << ", " << what;
        if (mode == feeding_mode::cloned) {
            EXPECT_EQ(copy, whole) << "the copy, " << what;
        }
    }
    wide_tables wide(e);
    EXPECT_EQ(run_plan(e, plan_feed(f, feeding_mode::split, seed)).first, whole)
        << "32-bit tables, " << what;
    return whole;
}

std::string feed_text(const feed &f) {
    static const char *const names[] = {"\\m", "\\z", "\\M", "\\@"};
    std::string out;
    for (const feed_step &s : f) {
        if (!s.bytes.empty())
            out += s.bytes;
        else if (s.gap != 0)
            out += "<gap " + std::to_string(s.gap) + ">";
        else
            out += names[s.special - 256];
    }
    return out;
}
