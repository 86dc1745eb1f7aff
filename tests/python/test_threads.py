"""Feeding from several Python threads: matchers of their own in parallel,
one matcher shared (its calls take turns), one shared frame (updates are
not lost)."""

import random
import threading

import tirvo

THREADS = 4
FEEDS = 50


def run_threads(work):
    errors = []

    def guarded(i):
        try:
            work(i)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_own_matchers_and_frames_in_parallel(compiled):
    agent = tirvo.Agent([compiled("(?I{7}).*ab"), compiled(r"(?I{5})(.*\n)?x[0-9]{3}y")])
    rng = random.Random(5)
    data = bytes(rng.choice(b"abxy0123\n") for _ in range(20000))
    expected = agent.matcher().feed(data)
    results = [None] * THREADS

    def work(i):
        m = agent.matcher(frame=agent.new_frame())
        out = []
        for at in range(0, len(data), 97 * (i + 1)):
            out += m.feed(data[at:at + 97 * (i + 1)])
        results[i] = out + m.end()

    run_threads(work)
    assert results == [expected] * THREADS


def test_one_matcher_fed_by_several_threads(compiled):
    # Every piece holds one "ab" ending at its 4th byte. Calls take turns
    # whole, so the pieces stay whole: the reports are every 4th offset.
    m = tirvo.Agent([compiled("(?I{7}).*ab")]).matcher()
    found = []
    lock = threading.Lock()

    def work(i):
        for _ in range(FEEDS):
            got = m.feed(b"xxab")
            with lock:
                found.extend(got)

    run_threads(work)
    assert sorted(found) == [(4 * k, 7) for k in range(1, THREADS * FEEDS + 1)]
    assert m.offset == 4 * THREADS * FEEDS


def test_shared_frame_counts_every_thread(compiled):
    agent = tirvo.Agent([compiled("(?I{7}).*ab(?[$hits@32 += 1, sid()])")])

    def work(i):
        m = agent.matcher()  # each its own matcher, all on the agent's frame
        for _ in range(FEEDS):
            m.feed(b"ab")

    run_threads(work)
    assert agent.get("hits", 32) == THREADS * FEEDS
