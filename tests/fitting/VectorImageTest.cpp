// The fitting driver: one fitted contour per stored contour, progress before each, and
// the cancel check before any work on a contour.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FittingFixtures.h"
#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/core/StageSignals.h"
#include "qelv/fitting/CurveFitter.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {
namespace {

using test::Chain;

// Copies the corners in chain order into a contour the caller owns. xs and ys must be equally
// long, as the fixtures build them.
std::unique_ptr<Contour> makeContour(const Chain& chain) {
    auto contour = std::make_unique<Contour>();
    for (std::size_t k = 0; k < chain.xs.size(); ++k) contour->append({chain.xs[k], chain.ys[k]});
    return contour;
}

// Four contours of different shapes and lengths.
std::vector<Chain> fourChains() {
    // A long open staircase, a full circle whose last corner is its first, a single crack of two
    // corners, and a shorter staircase. Four contours also make the progress values i / 4 exact in
    // float, so the tests can compare them with ==.
    return {test::noisyStaircase(120, 1), test::circleArc(30, 30, 20, 0, 6.2831853), 
            test::fromPoints({{5, 0}, {5, 1}}), test::noisyStaircase(40, 2)};
}

// The append order fixes the index: image.fittedContour(i) is later compared with chains[i].
void fill(ContourList& list, const std::vector<Chain>& chains) {
    for (const Chain& chain : chains) list.append(makeContour(chain));
}

// Records every progress value and requests the cancel when a chosen value appears.
struct Observer {
    StageSignals* signals = nullptr;
    std::vector<float> seen;
    // Progress fractions are not negative, so the default matches none of them and no cancel is
    // requested.
    float cancelAt = -1.0f;

    // Static because the signals take a plain function pointer and hand back the context, which
    // attach() sets to this object. The vector is appended to without a lock, so calls must not
    // overlap.
    static void record(float fraction, void* context) {
        auto* self = static_cast<Observer*>(context);
        self->seen.push_back(fraction);
        // The value is recorded before the cancel is requested, so the value that triggers it is
        // part of seen. The exact comparison works because the tests choose quarters, which float
        // represents exactly.
        if (fraction == self->cancelAt) self->signals->requestCancel();
    }
    void attach(StageSignals& s) {
        signals = &s;
        // The signals hold a bare pointer to this observer, so it must not move or be destroyed
        // while a fit can still report.
        s.setObserver(&Observer::record, this);
    }
};

// The segments the fitter gives for one chain with the same settings.
std::vector<BezierSegment> expectedSegments(const Chain& chain, float abs, float rel, float limit) {
    // Runs the fitter directly, without the driver, with the same order of steps: construct with
    // the two tolerances, then simplify with the limit. The tests compare the driver's output with
    // this result.
    CurveFitter fitter(chain.xs.data(), chain.ys.data(), chain.count(), abs, rel);
    fitter.simplifySegments(limit);
    return fitter.segments();
}

// Compares with ==, without a tolerance, since the driver must give the very same segments as a
// direct fit. Two empty lists count as equal, so callers check separately that segments exist
// where they should.
bool sameSegments(const std::vector<BezierSegment>& a, const std::vector<BezierSegment>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const BezierSegment &s = a[i], &t = b[i];
        if (!(s.p0 == t.p0 && s.p1 == t.p1 && s.p2 == t.p2 && s.p3 == t.p3 && s.k3 == t.k3 && s.k2 == t.k2 &&
              s.k1 == t.k1 && s.k0 == t.k0)) {
            return false;
        }
    }
    return true;
}

// Thread counts the driver is run with: the calling thread alone, fewer threads than
// contours, more threads than contours, and as many as the machine has.
const std::int32_t kThreadCounts[] = {1, 3, 8, 0};

TEST(VectorImageFitting, FitsEveryContourInListOrderWithProgressBeforeEach) {
    const std::vector<Chain> chains = fourChains();
    for (const std::int32_t threads : kThreadCounts) {
        const std::string name = std::to_string(threads) + " threads";
        ContourList list;
        fill(list, chains);
        // Stays empty: this test looks at contours alone, and the driver takes its work from the
        // list.
        std::vector<std::unique_ptr<Surface>> surfaces;
        StageSignals signals;
        Observer observer;
        observer.attach(signals);

        VectorImage image(surfaces, &list, 64, 48);
        image.fitCurves(0.0f, 0.25f, 0.5f, signals, threads);

        // Contour i is announced as i / 4 before it is fitted, so four contours give 0 to 0.75.
        // The driver does not report 1.0 at the end; completion is read from isComplete().
        EXPECT_EQ(observer.seen, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f})) << name;
        EXPECT_EQ(signals.progress(), 0.75f) << name;
        EXPECT_TRUE(image.isComplete()) << name;
        ASSERT_EQ(image.contourCount(), 4) << name;
        for (std::int32_t i = 0; i < 4; ++i) {
            const Chain& chain = chains[static_cast<std::size_t>(i)];
            const auto& segments = image.fittedContour(i).segments;
            // Needed before front() and back() below, and because sameSegments would accept two
            // empty lists.
            ASSERT_FALSE(segments.empty()) << name << ": contour " << i;
            EXPECT_TRUE(sameSegments(segments, expectedSegments(chain, 0.0f, 0.25f, 0.5f))) << name << ": contour " << i;
            // The fitted curve must start and end exactly on the chain's end corners, not merely
            // near them. Neighbouring contours meet at such corners, and a shifted end would open
            // a gap.
            EXPECT_EQ(segments.front().p0, (FloatPoint{static_cast<float>(chain.xs.front()), static_cast<float>(chain.ys.front())}))
                << name << ": contour " << i;
            EXPECT_EQ(segments.back().p3, (FloatPoint{static_cast<float>(chain.xs.back()), static_cast<float>(chain.ys.back())}))
                << name << ": contour " << i;
        }
        EXPECT_EQ(image.getWidth(), 64);
        EXPECT_EQ(image.getHeight(), 48);
    }
}

TEST(VectorImageFitting, TheSettingsReachTheFitter) {
    const std::vector<Chain> chains = {test::noisyStaircase(400, 4)};
    ContourList list;
    fill(list, chains);
    std::vector<std::unique_ptr<Surface>> surfaces;
    StageSignals signals;
    struct Case { const char* name; float abs, rel, limit; };
    // abs and rel differ within each case, so a driver that passed them on in the wrong order is
    // caught wherever the swap changes the segments.
    for (const Case& c : {Case{"defaults", 0.0f, 0.25f, 0.5f}, Case{"tight", 0.0f, 0.05f, 0.0f}, Case{"loose", 3.0f, 0.5f, 2.0f}}) {
        // Each case gets a new image over the same list, so fitting must leave the stored contours
        // unchanged.
        VectorImage image(surfaces, &list, 10, 10);
        image.fitCurves(c.abs, c.rel, c.limit, signals);
        EXPECT_TRUE(sameSegments(image.fittedContour(0).segments, expectedSegments(chains[0], c.abs, c.rel, c.limit))) << c.name;
    }
}

TEST(VectorImageFitting, AnEmptyListGivesAnEmptyCompleteImageAndLeavesProgressAlone) {
    ContourList list;
    std::vector<std::unique_ptr<Surface>> surfaces;
    StageSignals signals;
    // Reported before the observer is attached, so it does not appear in seen. Finding 0.625
    // unchanged afterwards shows that an empty list publishes nothing, not even 0.
    signals.report(0.625f);
    Observer observer;
    observer.attach(signals);
    VectorImage image(surfaces, &list, 3, 7);
    image.fitCurves(0.0f, 0.25f, 0.5f, signals);
    EXPECT_TRUE(observer.seen.empty());
    EXPECT_EQ(signals.progress(), 0.625f);
    EXPECT_EQ(image.contourCount(), 0);
    // With no contours there is nothing left to fit, so the image counts as complete rather than
    // as not yet fitted.
    EXPECT_TRUE(image.isComplete());
    EXPECT_EQ(image.getWidth(), 3);
    EXPECT_EQ(image.getHeight(), 7);
}

TEST(VectorImageCancel, AlreadySetFitsNothing) {
    for (const std::int32_t threads : kThreadCounts) {
        const std::string name = std::to_string(threads) + " threads";
        ContourList list;
        fill(list, fourChains());
        std::vector<std::unique_ptr<Surface>> surfaces;
        StageSignals signals;
        // A leftover value from an earlier stage. Reading 0 after the call shows that the driver
        // published its first value before it noticed the cancel.
        signals.report(0.9f);
        signals.requestCancel();
        Observer observer;
        observer.attach(signals);
        VectorImage image(surfaces, &list, 64, 48);
        image.fitCurves(0.0f, 0.25f, 0.5f, signals, threads);
        // One value and no more: 0 is published, then the cancel check stops the run before
        // contour 0 is fitted.
        EXPECT_EQ(observer.seen, (std::vector<float>{0.0f})) << name;
        EXPECT_EQ(signals.progress(), 0.0f) << name;
        // The entries exist even though nothing was fitted, so the indices stay valid and each
        // entry is merely empty.
        ASSERT_EQ(image.contourCount(), 4) << name;
        for (std::int32_t i = 0; i < 4; ++i) EXPECT_TRUE(image.fittedContour(i).segments.empty()) << name << ": contour " << i;
        EXPECT_FALSE(image.isComplete()) << name;
    }
}

// A cancel that arrives while contour k is fitted is seen at the next check, right after
// progress (k + 1) / n is published: the observer requests it at exactly that point,
// which is what any request during contour k amounts to.
TEST(VectorImageCancel, SetWhileAContourIsFittedFinishesThatContour) {
    const std::vector<Chain> chains = fourChains();
    for (const std::int32_t threads : kThreadCounts)
    for (std::int32_t k = 0; k < 3; ++k) {
        ContourList list;
        fill(list, chains);
        std::vector<std::unique_ptr<Surface>> surfaces;
        StageSignals signals;
        Observer observer;
        observer.attach(signals);
        // For k = 1 the cancel comes at 2 / 4 = 0.5. By then 0, 0.25 and 0.5 have been seen, which
        // is k + 2 = 3 values, and contours 0 and 1 are fitted.
        observer.cancelAt = static_cast<float>(k + 1) / 4.0f;
        VectorImage image(surfaces, &list, 64, 48);
        image.fitCurves(0.0f, 0.25f, 0.5f, signals, threads);

        const std::string name = std::to_string(threads) + " threads, cancel during contour " + std::to_string(k);
        EXPECT_EQ(signals.progress(), static_cast<float>(k + 1) / 4.0f) << name;
        EXPECT_EQ(observer.seen.size(), static_cast<std::size_t>(k + 2)) << name;
        EXPECT_FALSE(image.isComplete()) << name;
        ASSERT_EQ(image.contourCount(), 4) << name;
        for (std::int32_t i = 0; i < 4; ++i) {
            const auto& segments = image.fittedContour(i).segments;
            if (i <= k) {
                EXPECT_TRUE(sameSegments(segments, expectedSegments(chains[static_cast<std::size_t>(i)], 0.0f, 0.25f, 0.5f)))
                    << name << ": contour " << i << " complete";
            } else {
                // With several threads a helper may already have fitted a later contour when the
                // cancel is seen. Its result must not show, so that a cancelled image looks the
                // same for any thread count.
                EXPECT_TRUE(segments.empty()) << name << ": contour " << i << " empty";
            }
        }
    }
}

TEST(VectorImageFitting, ReadyMadeFittedContoursMakeTheImageComplete) {
    std::vector<std::unique_ptr<Surface>> surfaces;
    // No contour list is needed when the fitted contours are handed over ready-made; the image is
    // incomplete until that happens.
    VectorImage image(surfaces, nullptr, 5, 6);
    EXPECT_FALSE(image.isComplete());
    FittedContour one;
    one.segments.push_back(BezierSegment::straight({0, 0}, {1, 0}));
    // The second contour has no segments, yet the image must count as complete: completeness does
    // not depend on each entry holding segments.
    image.setFittedContours({one, FittedContour{}});
    EXPECT_TRUE(image.isComplete());
    ASSERT_EQ(image.contourCount(), 2);
    EXPECT_EQ(image.fittedContour(0).segments.size(), 1u);
    EXPECT_EQ(image.getWidth(), 5);
    EXPECT_EQ(image.getHeight(), 6);
}

// A label map drawn as rows of letters; labels are numbered by first appearance.
std::unique_ptr<SegmentedImage> labelMap(const std::vector<std::string>& rows) {
    const auto h = static_cast<std::int32_t>(rows.size());
    const auto w = static_cast<std::int32_t>(rows.front().size());
    std::vector<qelv::Label> labels;
    std::string order;
    for (const std::string& row : rows) {
        for (const char c : row) {
            // The position of a letter in order, plus one, is its label; a letter not seen before
            // is appended and so takes the next free number.
            std::size_t at = order.find(c);
            if (at == std::string::npos) {
                at = order.size();
                order.push_back(c);
            }
            labels.push_back(static_cast<qelv::Label>(at + 1));
        }
    }
    auto image = std::make_unique<SegmentedImage>(w, h, static_cast<std::int32_t>(order.size()));
    image->setLabels(labels.data());
    return image;
}

// Fitting extracted contours keeps the shared boundaries closed: every surface's
// fitted contours, taken in their directions, join end to end into one loop.
TEST(VectorImageFitting, ExtractedSurfacesStayClosedAfterFitting) {
    struct Case { const char* name; std::vector<std::string> rows; };
    std::vector<std::string> mottled;
    for (int y = 0; y < 24; ++y) {
        std::string row;
        // Blocks 3 wide and 2 high, disturbed by (x * y) % 5 to give ragged borders with many
        // junctions. For x = 4, y = 3 the sum is 7 + 3 + 2 = 12, and 12 % 4 = 0 selects 'A'.
        for (int x = 0; x < 30; ++x) row.push_back("ABCD"[((x / 3) * 7 + (y / 2) * 3 + (x * y) % 5) % 4]);
        mottled.push_back(row);
    }
    const std::vector<Case> cases = {
        {"two by two", {"AAB", "ACB"}},
        {"island", {"AAAAA", "ABBBA", "ABBBA", "AAAAA"}},
        {"diagonal touch", {"ABAB", "BABA", "ABAB"}},
        {"mottled", mottled},
    };
    for (const Case& c : cases) {
        const auto segmented = labelMap(c.rows);
        std::vector<std::unique_ptr<Surface>> surfaces;
        ContourList contours;
        StageSignals signals;
        {
            // The extractor fills surfaces and contours through references; its run must finish
            // before the image reads either of them.
            ContourExtractor extractor(*segmented, surfaces, contours);
            extractor.run(signals);
        }
        ASSERT_GT(contours.size(), 0) << c.name;
        VectorImage image(surfaces, &contours, segmented->getWidth(), segmented->getHeight());
        image.fitCurves(0.0f, 0.25f, 0.5f, signals);
        ASSERT_TRUE(image.isComplete()) << c.name;
        ASSERT_EQ(image.contourCount(), contours.size()) << c.name;
        for (std::int32_t i = 0; i < contours.size(); ++i) {
            const auto& segments = image.fittedContour(i).segments;
            ASSERT_FALSE(segments.empty()) << c.name << ": contour " << i;
            const GridPoint& first = contours.at(i).first();
            const GridPoint& last = contours.at(i).last();
            EXPECT_EQ(segments.front().p0, (FloatPoint{static_cast<float>(first.x), static_cast<float>(first.y)})) << c.name;
            EXPECT_EQ(segments.back().p3, (FloatPoint{static_cast<float>(last.x), static_cast<float>(last.y)})) << c.name;
            // Inside a contour each segment must start on exactly the point where the one before
            // it ended.
            for (std::size_t k = 1; k < segments.size(); ++k) EXPECT_EQ(segments[k].p0, segments[k - 1].p3) << c.name;
        }
        for (std::size_t s = 0; s < surfaces.size(); ++s) {
            const Surface& surface = *surfaces[s];
            ASSERT_GT(surface.contourCount(), 0) << c.name;
            // Gives the start and end of the k-th contour as this surface walks it. Contour
            // numbers in a surface start at 1, hence the - 1 for the image's index, and a contour
            // walked backwards has its two ends exchanged.
            auto ends = [&](std::int32_t k) {
                const auto& segments = image.fittedContour(static_cast<std::int32_t>(surface.contourAt(k)) - 1).segments;
                return surface.isForward(k) ? std::pair{segments.front().p0, segments.back().p3}
                                            : std::pair{segments.back().p3, segments.front().p0};
            };
            for (std::int32_t k = 0; k < surface.contourCount(); ++k) {
                // The last contour wraps round to the first. A surface with a single contour is
                // its own successor, so that contour has to end where it starts.
                const std::int32_t next = (k + 1) % surface.contourCount();
                EXPECT_EQ(ends(k).second, ends(next).first) << c.name << ": surface " << s << ", contour " << k;
            }
        }
    }
}

// Many contours of every length, fitted on one thread and on several: the same segments,
// bit for bit, in every entry; and a cancel from another thread in the middle of a
// threaded run leaves entries 0..i-1 as the one-thread run has them and the rest empty,
// where i/n is the last progress value stored.
TEST(VectorImageThreads, SameSegmentsOnOneAndOnSeveralThreads) {
    std::vector<Chain> chains;
    // The lengths run from 2 to 701 corners and jump about: k = 0 gives 2, k = 18 gives 668 and k
    // = 19 gives 5. Such uneven work lets threads finish out of list order, which must not show in
    // the result.
    for (std::uint32_t k = 0; k < 400; ++k) chains.push_back(test::noisyStaircase(2 + static_cast<std::int32_t>((k * 37) % 700), k));
    ContourList list;
    fill(list, chains);
    std::vector<std::unique_ptr<Surface>> surfaces;
    StageSignals signals;
    VectorImage one(surfaces, &list, 1000, 1000);
    // The one-thread run is the reference for all the comparisons below, the cancelled runs
    // included.
    one.fitCurves(0.0f, 0.25f, 0.5f, signals, 1);
    ASSERT_TRUE(one.isComplete());
    for (const std::int32_t threads : {2, 7, 16, 0}) {
        VectorImage several(surfaces, &list, 1000, 1000);
        several.fitCurves(0.0f, 0.25f, 0.5f, signals, threads);
        ASSERT_TRUE(several.isComplete()) << threads;
        for (std::int32_t i = 0; i < list.size(); ++i)
            ASSERT_TRUE(sameSegments(several.fittedContour(i).segments, one.fittedContour(i).segments)) << threads << " threads: contour " << i;
    }

    // The canceller is another thread; the driver's thread waits at the first value of
    // 0.3 or more until the request is in, so it lands while the helpers fit ahead.
    struct Handshake {
        std::atomic<int> phase{0};  // 1: value reached, 2: cancel requested
        static void observe(float fraction, void* context) {
            auto* self = static_cast<Handshake*>(context);
            // Acts once, at the first value that reaches 0.3. Later calls find the phase changed
            // and return at once, so the driver is not held up a second time.
            if (fraction < 0.3f || self->phase.load() != 0) return;
            self->phase.store(1);
            while (self->phase.load() != 2) std::this_thread::yield();
        }
    };
    for (const std::int32_t threads : {2, 7}) {
        VectorImage cancelled(surfaces, &list, 1000, 1000);
        StageSignals racing;
        Handshake handshake;
        racing.setObserver(&Handshake::observe, &handshake);
        std::thread canceller([&] {
            while (handshake.phase.load() != 1) std::this_thread::yield();
            // The request must come before phase 2. The observer returns as soon as it sees 2, and
            // the driver's next cancel check has to find the request already made.
            racing.requestCancel();
            handshake.phase.store(2);
        });
        cancelled.fitCurves(0.0f, 0.25f, 0.5f, racing, threads);
        // The canceller uses handshake and racing by reference, so it must be joined before they
        // go out of scope at the end of this pass.
        canceller.join();
        EXPECT_FALSE(cancelled.isComplete()) << threads;
        // Turns the last fraction back into a contour index. 0.3 has no exact float value, so the
        // product may fall slightly beside 120; rounding gives 120 either way, where a plain cast
        // could give 119.
        const auto last = static_cast<std::int32_t>(std::lround(racing.progress() * static_cast<float>(list.size())));
        EXPECT_EQ(last, 120) << threads;  // 0.3 of 400
        for (std::int32_t i = 0; i < list.size(); ++i) {
            if (i < last) {
                EXPECT_TRUE(sameSegments(cancelled.fittedContour(i).segments, one.fittedContour(i).segments)) << threads << ": contour " << i;
            } else {
                // Contour 120 was announced but not fitted into the image, and entries after it
                // stay empty even if a helper had got that far.
                EXPECT_TRUE(cancelled.fittedContour(i).segments.empty()) << threads << ": contour " << i;
            }
        }
    }
}

}  // namespace
}  // namespace qelv
