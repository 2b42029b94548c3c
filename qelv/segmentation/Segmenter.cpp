#include "qelv/segmentation/Segmenter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qelv/core/Parallel.h"
#include "qelv/core/StageSignals.h"
#include "qelv/image/Image.h"
#include "qelv/segmentation/ConversionMemory.h"
#include "qelv/segmentation/LabelArray.h"
#include "qelv/segmentation/SegmentedImage.h"
#include "qelv/tracelog/TraceLog.h"

namespace qelv {

namespace {

// A hint that the memory at p will be read soon; nothing where the compiler has no such hint.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// How many regions ahead the merge passes ask for a neighbour list.
constexpr std::uint32_t kListsAhead = 4;

// Largest distance plus one: any real neighbour is nearer than this.
constexpr std::uint32_t kNoDistance = 195076;

// Passes over every pixel read the cancel flag between blocks of this many pixels: a
// few milliseconds apart even where each pixel costs a page fault (the first touch of
// a label array), so that a cancel is heard within a fraction of a second on pictures
// of hundreds of megapixels, while the flag costs nothing measurable. A picture of one
// block is passed over whole, as before there were blocks.
constexpr std::int32_t kCancelBlock = std::int32_t{1} << 18;

// Calls pass(from, to) for consecutive blocks of [0, count), reading the flag between
// two blocks; false when a cancel stopped it before the end.
template <typename Pass>
bool inBlocks(std::int32_t count, const StageSignals& signals, Pass&& pass) {
    for (std::int32_t from = 0; from < count; from += kCancelBlock) {
        if (from > 0 && signals.cancelled()) return false;
        pass(from, std::min(count, from + kCancelBlock));
    }
    return true;
}

}  // namespace

// ===== construction and destruction =====

Segmenter::Segmenter(const Image& image, const SegmentationSettings& settings, TraceLog* trace)
    : image_(image),
      trace_(trace),
      regionLimit_(std::max<std::int64_t>(settings.regionLimit, 0)),
      memoryBudget_(settings.memoryBudget),
      alphaThreshold_(image.alpha() != nullptr ? settings.alphaThreshold : 0),
      threads_(settings.threads),
      squaredLow_(std::int32_t{settings.lowColorThreshold} * settings.lowColorThreshold),
      squaredHigh_(std::int32_t{settings.hiColorThreshold} * settings.hiColorThreshold),
      // The minimum area divides in the merge bound: the low 16 bits, never 0.
      minimumArea_(static_cast<std::uint16_t>(settings.minimumArea) == 0
                       ? std::uint16_t{1}
                       : static_cast<std::uint16_t>(settings.minimumArea)),
      width_(image.getWidth()),
      height_(image.getHeight()),
      pixelCount_(image.getWidth() * image.getHeight()) {
    TraceBracket guard(trace_, "Segmenter::Segmenter");
    if (settings.preparedLabels != nullptr) pixmarking_ = settings.preparedLabels->take(pixelCount_);
    pixmarkingZeroed_ = pixmarking_ != nullptr;
    if (!pixmarking_) pixmarking_ = newLabelArray(pixelCount_);
}

Segmenter::~Segmenter() {
    {
        TraceBracket guard(trace_, "Segmenter::~Segmenter");
        std::vector<NeighborList>().swap(lists_);  // the neighbour lists, all in the pool
        pool_.clear();
        traceMessage(trace_, "Info", "delete Pixmarking");
        pixmarking_.reset();
        traceMessage(trace_, "Info", "delete Regmarking");
        regmarking_.reset();
    }
    regions_.clear();
}

bool Segmenter::reachedRegionLimit() const { return regionLimit_ > 0 && regionCount_ >= regionLimit_; }

bool Segmenter::withinBudget(std::uint64_t reached, std::uint64_t neighborEntries, bool growing) {
    if (memoryBudget_ == 0) return true;
    const auto pixels = static_cast<std::uint64_t>(pixelCount_);
    const auto regions = static_cast<std::uint64_t>(regionCount_);
    if (ConversionMemory::estimate(pixels, regions, neighborEntries) <= memoryBudget_) return true;
    // Over budget already with what exists. Say roughly what the whole picture needs by
    // extrapolating the count still growing over the part of the picture not reached yet.
    auto project = [&](std::uint64_t count) { return reached == 0 || reached >= pixels ? count : count * pixels / reached; };
    neededBytes_ = growing ? ConversionMemory::estimate(pixels, project(regions), neighborEntries)
                           : ConversionMemory::estimate(pixels, regions, project(neighborEntries));
    return false;
}

// ===== region growing =====

std::int32_t Segmenter::segmentation(StageSignals& signals) {
    TraceBracket guard(trace_, "Segmenter::segmentation");
    // Room for the pending runs of a compact region; it grows for branched ones.
    spans_.reserve(static_cast<std::size_t>(width_) + static_cast<std::size_t>(height_));
    regionCount_ = 0;
    neededBytes_ = 0;
    regions_.clear();
    regions_.emplace_back();  // placeholder for label 0
    // The first touch of the label array: a second or more on a picture of hundreds of
    // megapixels when the system hands out small pages, shared by the threads.
    Label* const marks = pixmarking_.get();
    const bool cleared = pixmarkingZeroed_ ? !signals.cancelled() : clearLabels(marks, pixelCount_, threads_, signals);
    pixmarkingZeroed_ = false;
    if (!cleared) return regionCount_;
    // Transparent pixels are labelled before growing: being labelled, they are never a
    // seed and never join a region.
    if (alphaThreshold_ > 0) {
        const std::uint8_t* alpha = image_.alpha();
        const bool labelled = inBlocks(pixelCount_, signals, [&](std::int32_t from, std::int32_t to) {
            for (std::int32_t q = from; q < to; ++q)
                if (alpha[q] < alphaThreshold_) marks[q] = kTransparentLabel;
        });
        if (!labelled) return regionCount_;
    }

    // Seeds in raster order: the first pixel from p on that no earlier region took, or
    // the pixel count. Behind a huge region lie long stretches of labelled pixels: the
    // flag is read between blocks there, and a cancel ends the search.
    auto nextSeed = [&](std::int32_t p) {
        while (p < pixelCount_ && marks[p] != 0) {
            const std::int32_t end = std::min(pixelCount_, p + kCancelBlock);
            while (p < end && marks[p] != 0) ++p;
            if (p == end && end < pixelCount_ && signals.cancelled()) return pixelCount_;
        }
        return p;
    };
    std::int32_t p = nextSeed(0);
    while (p < pixelCount_ && !reachedRegionLimit()) {
        // The budget is checked every few thousand regions, before the next ones are made.
        if ((regionCount_ & 4095) == 4095 && !withinBudget(static_cast<std::uint64_t>(p), 0, true)) break;
        ++regionCount_;
        growRegion(static_cast<std::uint32_t>(p), signals);
        signals.report(static_cast<float>(static_cast<double>(p) / pixelCount_));
        if (signals.cancelled()) break;
        p = nextSeed(p);
    }
    std::vector<GrowSpan>().swap(spans_);
    return regionCount_;
}

std::uint32_t Segmenter::pixelDistance(std::uint32_t p, std::uint32_t q) const {
    const std::int32_t dr = std::int32_t{image_.red()[p]} - image_.red()[q];
    const std::int32_t dg = std::int32_t{image_.green()[p]} - image_.green()[q];
    const std::int32_t db = std::int32_t{image_.blue()[p]} - image_.blue()[q];
    return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

// Scanline growth: a run of joining pixels is widened left and right along its row,
// labelled and summed at once. A filled run waits on a stack with the row to scan next
// (above or below it); scanning that row fills the runs touching it, which continue in
// the same direction, and where such a run reaches beyond the run it came from, the part
// beyond is scanned back towards the row it came from. So each pixel is tested about once
// from each side instead of being retested when a run is taken. A pixel joins while it is
// still unlabelled and lies strictly closer than the low threshold to the seed's colour;
// that test does not change while the region grows, so the region is exactly the
// 4-connected set of the seed's joining pixels, whatever order the runs are taken in, and
// its area and sums (hence its means) are those of any other traversal.
void Segmenter::growRegion(std::uint32_t seed, const StageSignals& signals) {
    const auto label = static_cast<Label>(regionCount_);
    const std::int32_t width = width_;
    const std::int32_t rows = pixelCount_ / width;
    // A negative squared threshold cannot occur (it is a square); 0 admits nobody.
    const auto limit = static_cast<std::uint32_t>(squaredLow_);
    Label* const marks = pixmarking_.get();
    const std::uint8_t* const reds = image_.red();
    const std::uint8_t* const greens = image_.green();
    const std::uint8_t* const blues = image_.blue();
    const std::int32_t seedRed = reds[seed], seedGreen = greens[seed], seedBlue = blues[seed];

    // 64-bit sums: a one-colour region of more than 16.8 million pixels would overflow 32 bits.
    std::uint64_t blue = 0, green = 0, red = 0, n = 0;
    // The row being scanned, as pointers to its first pixel.
    Label* markRow = nullptr;
    const std::uint8_t* redRow = nullptr;
    const std::uint8_t* greenRow = nullptr;
    const std::uint8_t* blueRow = nullptr;
    auto selectRow = [&](std::int32_t y) {
        const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        markRow = marks + base;
        redRow = reds + base;
        greenRow = greens + base;
        blueRow = blues + base;
    };
    auto joins = [&](std::int32_t x) {
        if (markRow[x] != 0) return false;
        const std::int32_t dr = std::int32_t{redRow[x]} - seedRed;
        const std::int32_t dg = std::int32_t{greenRow[x]} - seedGreen;
        const std::int32_t db = std::int32_t{blueRow[x]} - seedBlue;
        return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db) < limit;
    };
    auto take = [&](std::int32_t x) {
        markRow[x] = label;
        blue += blueRow[x];
        green += greenRow[x];
        red += redRow[x];
        ++n;
    };
    // Run [left, right] of row y is filled: row y + dy is to be scanned along it.
    auto push = [&](std::int32_t y, std::int32_t left, std::int32_t right, std::int32_t dy) {
        const std::int32_t next = y + dy;
        if (next >= 0 && next < rows) spans_.push_back({y, left, right, dy});
    };

    // The seed's run (the seed itself is taken as joining: it always belongs).
    const auto seedY = static_cast<std::int32_t>(seed / static_cast<std::uint32_t>(width));
    const auto seedX = static_cast<std::int32_t>(seed % static_cast<std::uint32_t>(width));
    selectRow(seedY);
    take(seedX);
    std::int32_t first = seedX;
    while (first > 0 && joins(first - 1)) take(--first);
    std::int32_t last = seedX;
    while (last + 1 < width && joins(last + 1)) take(++last);
    spans_.clear();
    push(seedY, first, last, -1);
    push(seedY, first, last, 1);

    // One region may be the whole picture (hundreds of millions of pixels, seconds of
    // work): the cancel flag, one relaxed load, is read after every 2^18 pixels labelled,
    // a few milliseconds apart, so a cancel is not held up until the region ends.
    constexpr std::uint64_t kCancelCheckPixels = std::uint64_t{1} << 18;
    std::uint64_t nextCheck = kCancelCheckPixels;
    while (!spans_.empty()) {
        const GrowSpan span = spans_.back();
        spans_.pop_back();
        const std::int32_t dy = span.dy;
        const std::int32_t y = span.y + dy;
        const std::int32_t x1 = span.left;
        const std::int32_t x2 = span.right;
        selectRow(y);
        std::int32_t x = x1;
        std::int32_t left;
        if (joins(x)) {
            // A run through x1: widen it to the left; beyond x1 it touches row y - dy
            // where that row was not filled from here, so it is scanned back.
            take(x);
            left = x;
            while (left > 0 && joins(left - 1)) take(--left);
            if (left < x1) push(y, left, x1 - 1, -dy);
            ++x;
        } else {
            // The first joining pixel after x1, still below the run scanned along.
            ++x;
            while (x <= x2 && !joins(x)) ++x;
            if (x > x2) continue;
            left = x;
        }
        for (;;) {
            // x is the first pixel of the run not yet taken (left is its start).
            while (x < width && joins(x)) take(x++);
            push(y, left, x - 1, dy);
            if (x - 1 > x2) push(y, x2 + 1, x - 1, -dy);
            // Skip to the next joining pixel along the scanned run.
            ++x;
            while (x <= x2 && !joins(x)) ++x;
            if (x > x2) break;
            left = x;
        }
        if (n >= nextCheck) {
            if (signals.cancelled()) break;
            nextCheck = n + kCancelCheckPixels;
        }
    }

    Region region;
    region.area = static_cast<std::uint32_t>(n);
    region.blue = static_cast<std::uint8_t>((blue + n / 2) / n);
    region.green = static_cast<std::uint8_t>((green + n / 2) / n);
    region.red = static_cast<std::uint8_t>((red + n / 2) / n);
    regions_.push_back(std::move(region));
}

// ===== neighbours and merging =====

std::int32_t Segmenter::simplify(StageSignals& signals) {
    TraceBracket guard(trace_, "Segmenter::simplify");
    signals.report(0.0f);
    findConnections(signals);
    if (signals.cancelled() || overMemoryBudget()) return 0;
    createRegmarking();
    mergeRegions(signals);
    traceMessagef(trace_, "Info", "Nombre de regions =  %d", regionCount_);
    return regionCount_;
}

void Segmenter::createRegmarking() {
    regmarkingSize_ = regions_.size() + 1;
    regmarking_ = std::make_unique<Label[]>(regmarkingSize_);
}

// Neighbour lists are kept lazily so that merging never walks the list of a large region
// to update its neighbours:
// - every entry carries a key; a list's order is the order of its entries' effective
//   keys, and each region's place is its entry with the smallest one;
// - an absorbed region links to its absorber with the time of the merge (keys and times
//   come from one counter); an entry naming it stands for the region at the end of the
//   links, with the time the links reached that region as its effective key. That is
//   exactly "remove the absorbed label, append the absorber unless it is there";
// - on a merge the smaller of the two lists is resolved, sorted and re-keyed, then added
//   to the larger one's storage: below every key (the survivor's own list comes first)
//   or above them (the absorbed list is appended after it).
// Entries that name the list's own region or repeat a region are skipped and dropped
// when they make up half a list.

namespace {

// Pixels per band below which another thread costs more than it saves (a few
// milliseconds of scanning).
constexpr std::int64_t kPixelsPerBand = std::int64_t{1} << 19;

// The touching pairs one band of rows found, each once, in the order of their first
// contact in the band's raster scan: the first label is the scanned pixel's, the second
// its right or lower neighbour's. rowEnds[r] is the number of pairs found up to the end
// of the band's row r.
struct BandContacts {
    // Filled on a helper thread: memory the allocator would keep in that thread's heap.
    std::vector<std::uint64_t, platform::StageAllocator<std::uint64_t>> pairs;
    std::vector<std::size_t, platform::StageAllocator<std::size_t>> rowEnds;
    bool stopped = false;  // by a cancel
};

bool inRegion(Label label) { return label != 0 && label != kTransparentLabel; }

// Rows y0..y1-1 of the label array, pixel by pixel: the right neighbour, then the one
// below (which for the band's last row lies in the next band). The cancel flag is read
// once a pixel.
void scanBand(const Label* marks, std::int32_t width, std::int32_t rows, std::int32_t y0, std::int32_t y1,
              const StageSignals& signals, BandContacts& out) {
    LabelPairSet seen;
    std::uint64_t last = 0;  // long borders repeat the same pair: skip the lookup
    // The pairs looked up lately, one per slot: a border across rows meets its pair again
    // one row later, after a row's worth of other pairs; this small table (it stays in
    // the first-level cache) answers most of those repeats instead of the large pair set.
    // It only holds pairs that the set holds, so a hit is always a repeat.
    constexpr std::size_t kRecentSlots = 4096;
    std::vector<std::uint64_t> recent(kRecentSlots, 0);
    auto connect = [&](Label a, Label b) {
        // Label 0 (pixels no region took, after the region limit) and transparent pixels
        // belong to no region.
        if (a == b || !inRegion(a) || !inRegion(b)) return;
        const std::uint64_t pair = std::uint64_t{a} << 32 | b;
        if (pair == last) return;
        last = pair;
        std::uint64_t& cached = recent[((a ^ (b * 0x9E3779B1u)) >> 20) & (kRecentSlots - 1)];
        if (cached == pair) return;
        cached = pair;
        if (seen.insert(a, b)) out.pairs.push_back(pair);
    };
    out.rowEnds.reserve(static_cast<std::size_t>(y1 - y0));
    for (std::int32_t y = y0; y < y1; ++y) {
        const Label* row = marks + static_cast<std::ptrdiff_t>(y) * width;
        // The row below, or the row itself in the picture's last row (then it never differs).
        const Label* below = y + 1 == rows ? row : row + width;
        // Each pixel: its right neighbour (none in the last column), then the one below.
        for (std::int32_t x = 0; x < width; ++x) {
            const Label a = row[x];
            const Label right = x + 1 < width ? row[x + 1] : a;
            if (right != a) connect(a, right);
            if (below[x] != a) connect(a, below[x]);
            if (signals.cancelled()) {
                out.stopped = true;
                return;
            }
        }
        out.rowEnds.push_back(out.pairs.size());
    }
}

}  // namespace

// The picture is cut into bands of rows scanned on several threads; the bands' pairs,
// joined in band order, are the whole scan's pairs in the order of first contact once
// the pairs already met in an earlier band are dropped. Such a pair has both regions in
// the earlier band and in this one, and a region (4-connected) covers every row between,
// so both hold a pixel in this band's first row: only pairs of two such regions are
// looked up, and only pairs of two regions in the next band's first row are kept for it.
void Segmenter::findConnections(StageSignals& signals) {
    TraceBracket guard(trace_, "Segmenter::findConnections");
    lists_.assign(regions_.size(), NeighborList{});
    pool_.clear();
    touching_.clear();
    parent_.resize(regions_.size());
    linkTime_.assign(regions_.size(), 0);
    for (std::size_t k = 0; k < parent_.size(); ++k) parent_[k] = static_cast<Label>(k);
    clock_ = 0;
    lowClock_ = 0;
    stamps_.assign(regions_.size(), 0u);
    stamp_ = 0;

    const Label* marks = pixmarking_.get();
    const std::int32_t width = width_;
    const std::int32_t rows = width > 0 ? pixelCount_ / width : 0;
    if (rows == 0) return;
    const std::int32_t bands = std::min(stageThreads(threads_, pixelCount_, kPixelsPerBand), rows);
    auto firstRow = [&](std::int32_t band) {
        return static_cast<std::int32_t>(std::int64_t{rows} * band / bands);
    };
    std::vector<BandContacts> found(static_cast<std::size_t>(bands));
    runParts(bands, [&](std::int32_t band) {
        scanBand(marks, width, rows, firstRow(band), firstRow(band + 1), signals, found[static_cast<std::size_t>(band)]);
    });

    // Per label, the bands lo..hi (lo << 16 | hi, 0 for none) whose first row it holds:
    // a range, since a region's rows are consecutive.
    std::vector<std::uint32_t> tops(bands > 1 ? regions_.size() : 0, 0u);
    for (std::int32_t band = 1; band < bands; ++band) {
        const Label* row = marks + static_cast<std::ptrdiff_t>(firstRow(band)) * width;
        const auto k = static_cast<std::uint32_t>(band);
        for (std::int32_t x = 0; x < width; ++x) {
            const Label label = row[x];
            if (!inRegion(label) || label >= tops.size()) continue;
            std::uint32_t& range = tops[label];
            range = range == 0 ? (k << 16 | k) : ((range & 0xFFFF0000u) | k);
        }
    }
    auto inFirstRow = [&](Label label, std::int32_t band) {
        const std::uint32_t range = tops[label];
        return range != 0 && static_cast<std::int32_t>(range >> 16) <= band &&
               band <= static_cast<std::int32_t>(range & 0xFFFFu);
    };

    // The new pairs in the order of first contact.
    std::size_t total = 0;
    for (const BandContacts& contacts : found) total += contacts.pairs.size();
    std::vector<std::uint64_t> pairs;
    pairs.reserve(total);
    bool complete = true;  // false once the budget or a cancel stopped the scan
    for (std::int32_t band = 0; band < bands && complete; ++band) {
        const BandContacts& contacts = found[static_cast<std::size_t>(band)];
        const bool looksBack = band > 0;
        const bool keeps = band + 1 < bands;
        std::size_t next = 0;
        for (std::size_t r = 0; r < contacts.rowEnds.size(); ++r) {
            for (; next < contacts.rowEnds[r]; ++next) {
                const std::uint64_t pair = contacts.pairs[next];
                const auto a = static_cast<Label>(pair >> 32);
                const auto b = static_cast<Label>(pair);
                if (looksBack && inFirstRow(a, band) && inFirstRow(b, band)) {
                    if (!touching_.insert(a, b)) continue;  // met in an earlier band
                } else if (keeps && inFirstRow(a, band + 1) && inFirstRow(b, band + 1)) {
                    touching_.insert(a, b);
                }
                pairs.push_back(pair);
            }
            // Once a row, the neighbour entries listed so far against the budget.
            const std::int64_t y = firstRow(band) + static_cast<std::int64_t>(r);
            if (!withinBudget(static_cast<std::uint64_t>(y + 1) * static_cast<std::uint64_t>(width), 2 * pairs.size(),
                              false)) {
                complete = false;
                break;
            }
        }
        if (contacts.stopped) complete = false;  // cancelled: the rest was not scanned
    }
    touching_ = LabelPairSet();  // merging needs no pair set
    // Over the budget or cancelled: the run ends without merging, the lists are not needed.
    if (!complete) return;
    std::vector<BandContacts>().swap(found);
    std::vector<std::uint32_t>().swap(tops);

    // Each list gets room for its length rounded up to a power of two (merging appends to
    // it), all from one block in label order: the merge passes visit the regions in that
    // order and so read the lists from consecutive memory.
    {
        for (const std::uint64_t pair : pairs) {
            ++lists_[static_cast<Label>(pair >> 32)].capacity;
            ++lists_[static_cast<Label>(pair)].capacity;
        }
        std::size_t entries = 0;
        for (NeighborList& list : lists_) {
            if (list.capacity != 0) list.capacity = std::bit_ceil(list.capacity);
            entries += list.capacity;
        }
        pool_.reserve(entries);
        for (NeighborList& list : lists_) list.entries = pool_.allocate(list.capacity);
    }
    // Both lists gain their entry together, in the order of first contact: pair k gives
    // key 2k + 1 to the first region's entry and 2k + 2 to the second's. Each thread
    // fills the lists of one range of labels (no list grows beyond its room, so nothing
    // is allocated there).
    const auto labels = static_cast<std::int64_t>(regions_.size()) - 1;
    runParts(bands, [&](std::int32_t part) {
        const auto lo = static_cast<Label>(1 + labels * part / bands);
        const auto hi = static_cast<Label>(1 + labels * (part + 1) / bands);
        std::int64_t key = 0;
        for (const std::uint64_t pair : pairs) {
            const auto a = static_cast<Label>(pair >> 32);
            const auto b = static_cast<Label>(pair);
            if (a >= lo && a < hi) {
                NeighborList& list = lists_[a];
                list.entries[list.size++] = {key + 1, b};
            }
            if (b >= lo && b < hi) {
                NeighborList& list = lists_[b];
                list.entries[list.size++] = {key + 2, a};
            }
            key += 2;
        }
    });
    clock_ = 2 * static_cast<std::int64_t>(pairs.size());
}

// The live region an entry stands for, and its effective key in any list holding it.
// Compresses the links on the way: every label on the path gets the root as parent and
// the time its links reached the root, which is the time of the path's last link.
Label Segmenter::resolveLinks(Label label, std::int64_t& key) {
    Label root = label;
    Label last = root;
    while (parent_[root] != root) {
        last = root;
        root = parent_[root];
    }
    const std::int64_t reached = linkTime_[last];
    for (Label y = label; y != root;) {
        const Label next = parent_[y];
        parent_[y] = root;
        linkTime_[y] = reached;
        y = next;
    }
    key = reached;
    return root;
}

std::uint32_t Segmenter::nextStamp() {
    if (++stamp_ == 0) {  // wrapped: old stamps could collide, start afresh
        std::fill(stamps_.begin(), stamps_.end(), 0u);
        stamp_ = 1;
    }
    return stamp_;
}

// The live neighbours of `owner` from `list`, each once with its smallest effective key,
// in key order.
const std::vector<NeighborEntry>& Segmenter::resolvedNeighbors(Label owner, const NeighborList& list) {
    std::vector<NeighborEntry>& resolved = resolved_;
    resolved.clear();
    for (std::uint32_t k = 0; k < list.size; ++k) {
        const NeighborEntry& entry = list.entries[k];
        std::int64_t key;
        const Label root = resolve(entry, key);
        if (root != owner) resolved.push_back({key, root});
    }
    std::sort(resolved.begin(), resolved.end(),
              [](const NeighborEntry& a, const NeighborEntry& b) { return a.key < b.key; });
    const std::uint32_t stamp = nextStamp();
    std::erase_if(resolved, [&](const NeighborEntry& e) {
        if (stamps_[e.label] == stamp) return true;  // a later entry of a region already listed
        stamps_[e.label] = stamp;
        return false;
    });
    return resolved;
}

std::vector<Label> Segmenter::liveNeighbors(Label label) {
    std::vector<Label> labels;
    if (parent_.empty()) return labels;
    for (const NeighborEntry& e : resolvedNeighbors(label, lists_[label])) labels.push_back(e.label);
    return labels;
}

// The size-dependent bound T(A) = Hi² - A (Hi² - Lo²) div minimum area, exact in 64 bits,
// only when Hi² >= Lo²; the visited region may always absorb below Lo².
bool Segmenter::mayAbsorb(const Region& region, std::uint32_t distance) const {
    if (distance < static_cast<std::uint32_t>(squaredLow_)) return true;
    if (squaredHigh_ < squaredLow_) return false;
    const std::int64_t bound =
        squaredHigh_ - std::int64_t{region.area} * (squaredHigh_ - squaredLow_) / minimumArea_;
    return std::int64_t{distance} < bound;
}

// The nearest live neighbour of region i: the smallest distance, and among equal ones the
// region listed first (smallest effective key). Returns 0 for a region without neighbours.
Label Segmenter::nearestNeighbor(Label i, std::uint32_t& bestDistance) {
    const Region region = regions_[i];
    NeighborList& list = lists_[i];
    Label best = 0;
    std::int64_t bestKey = 0;
    bestDistance = kNoDistance;
    // Entries naming region i itself or an absorbed region: only they make repeats, and
    // counting them needs no look at a mark per entry.
    std::size_t stale = 0;
    for (std::uint32_t k = 0; k < list.size; ++k) {
        const NeighborEntry& entry = list.entries[k];
        std::int64_t key;
        const Label j = resolve(entry, key);
        if (j != entry.label || j == i) ++stale;
        if (j == i) continue;
        const std::uint32_t d = Region::colorDistance(region, regions_[j]);
        if (d < bestDistance || (d == bestDistance && key < bestKey)) {
            best = j;
            bestDistance = d;
            bestKey = key;
        }
    }
    // The walk was paid for already; rewriting the list now keeps later walks short (the
    // resolved list stands for the same regions in the same order, so nothing else changes).
    if (stale >= 8 && stale * 2 >= list.size) {
        const std::vector<NeighborEntry>& resolved = resolvedNeighbors(i, list);
        std::copy(resolved.begin(), resolved.end(), list.entries);
        list.size = static_cast<std::uint32_t>(resolved.size());
    }
    return best;
}

void Segmenter::mergeRegions(StageSignals& signals) {
    TraceBracket guard(trace_, "Segmenter::mergeRegions");
    const auto n = static_cast<std::uint32_t>(regions_.size() - 1);
    Label* marks = regmarking_.get();
    std::fill_n(marks, regmarkingSize_, Label{0});
    stamps_.assign(regions_.size(), 0u);
    stamp_ = 0;
    // Never report 1 before the work is done, even after so many passes that the
    // remaining quarter vanishes in 32-bit float.
    const float below1 = std::nextafter(1.0f, 0.0f);

    float done = 0.0f;
    bool merged = true;
    while (merged) {
        // Each pass spans three quarters of the progress still remaining.
        const float base = done;
        const float span = (1.0f - done) * 0.75f;
        merged = false;
        for (std::uint32_t i = 1; i <= n; ++i) {
            signals.report(std::min(base + span * static_cast<float>(i) / static_cast<float>(n + 1), below1));
            // The lists of the next regions to visit lie scattered once merges have moved
            // them: ask for them early, while this region's walk runs.
            if (i + kListsAhead <= n) prefetch(lists_[i + kListsAhead].entries);
            if (marks[i] == 0) {
                std::uint32_t bestDistance = 0;
                const Label best = nearestNeighbor(static_cast<Label>(i), bestDistance);
                if (best != 0 && mayAbsorb(regions_[i], bestDistance)) {
                    absorb(static_cast<Label>(i), best);
                    merged = true;
                }
            }
            if (signals.cancelled()) return;  // no further passes, no final labels
        }
        done = base + span;
    }

    // Final labels: follow each chain of absorptions to its survivor. Earlier entries
    // already point at a survivor or at themselves, which stops the walk; the later
    // entries on the way are pointed at the survivor too, so that no chain is walked
    // twice (they would reach the same survivor when their turn comes).
    for (std::uint32_t k = 1; k <= n; ++k) {
        Label x = static_cast<Label>(k);
        Label r = marks[k];
        while (r != 0 && r != x) {
            x = r;
            r = marks[x];
        }
        for (Label y = static_cast<Label>(k); y != x;) {
            const Label next = marks[y];
            marks[y] = x;
            y = next;
        }
        marks[k] = x;
    }
    // A cancel here leaves the labels half rewritten, like one during the passes: unused.
    Label* pixels = pixmarking_.get();
    // Label 0 (pixels no region took) maps to marks[0] = 0, itself; without an alpha
    // threshold no pixel is transparent, so every pixel takes its table entry unchecked.
    const bool transparency = alphaThreshold_ > 0;
    inBlocks(pixelCount_, signals, [&](std::int32_t from, std::int32_t to) {
        if (!transparency) {
            for (std::int32_t p = from; p < to; ++p) pixels[p] = marks[pixels[p]];
            return;
        }
        for (std::int32_t p = from; p < to; ++p)
            if (pixels[p] != kTransparentLabel && marks[pixels[p]] != 0) pixels[p] = marks[pixels[p]];
    });
}

// Region i takes over region j: colour and area, then j's neighbours. The link j -> i
// at time T does the neighbours' part at once: their entries for j now stand for i with
// key T, behind everything they listed before. i's list becomes its own entries followed
// by j's; only the shorter of the two lists is walked.
void Segmenter::absorb(Label i, Label j) {
    Region& survivor = regions_[i];
    Region& absorbed = regions_[j];
    {
        TraceBracket guard(trace_, "Region::mergeWith");
        survivor.mergeWith(absorbed);
    }
    regmarking_[j] = i;
    const std::int64_t now = ++clock_;
    parent_[j] = i;
    linkTime_[j] = now;

    NeighborList& mine = lists_[i];
    NeighborList& theirs = lists_[j];
    if (mine.size <= theirs.size) {
        // Keep j's storage and keys; i's own entries go below every key issued so far.
        walkedNeighbors_ += mine.size;
        const std::vector<NeighborEntry>& front = resolvedNeighbors(i, mine);
        lowClock_ -= static_cast<std::int64_t>(front.size());
        std::int64_t key = lowClock_;
        NeighborList list = theirs;
        reserveList(list, list.size + static_cast<std::uint32_t>(front.size()));
        for (const NeighborEntry& e : front) list.entries[list.size++] = {key++, e.label};
        pool_.release(mine.entries, mine.capacity);
        mine = list;
    } else {
        // Append j's entries in their order, after everything i lists.
        walkedNeighbors_ += theirs.size;
        const std::vector<NeighborEntry>& back = resolvedNeighbors(i, theirs);
        reserveList(mine, mine.size + static_cast<std::uint32_t>(back.size()));
        for (const NeighborEntry& e : back) mine.entries[mine.size++] = {++clock_, e.label};
        pool_.release(theirs.entries, theirs.capacity);
    }
    theirs = NeighborList{};  // j is never visited again
    --regionCount_;
}

void Segmenter::reserveList(NeighborList& list, std::uint32_t entries) {
    if (entries <= list.capacity) return;
    const std::uint32_t capacity = std::bit_ceil(entries);
    NeighborEntry* grown = pool_.allocate(capacity);
    std::copy(list.entries, list.entries + list.size, grown);
    pool_.release(list.entries, list.capacity);
    list.entries = grown;
    list.capacity = capacity;
}

// ===== renumbering =====

bool Segmenter::getSegmentedImage(SegmentedImage& target, const StageSignals* signals) {
    TraceBracket guard(trace_, "Segmenter::getSegmentedImage");
    if (!regmarking_) createRegmarking();
    // From here on regmarking maps an old label to its new number, 0 while unassigned.
    Label* numbers = regmarking_.get();
    std::fill_n(numbers, regions_.size(), Label{0});
    const auto capacity = static_cast<Label>(std::max(target.getRegionCount(), 0));
    Label next = 0;
    Label* pixels = pixmarking_.get();
    auto renumber = [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t p = from; p < to; ++p) {
            const Label old = pixels[p];
            if (old == kTransparentLabel) continue;  // stays transparent
            if (numbers[old] == 0) {
                numbers[old] = ++next;
                const Region& region = regions_[old];
                // A target made for fewer regions is a caller error: never write past its table.
                if (next <= capacity) target.setRegionColor(next, SegmentedImage::packColor(region.red, region.green, region.blue));
            }
            pixels[p] = numbers[old];
        }
    };
    if (signals == nullptr)
        renumber(0, pixelCount_);
    else if (!inBlocks(pixelCount_, *signals, renumber))
        return false;  // the labels are half renumbered: the target gets none
    // The renumbered array itself becomes the target's labels; the engine keeps a view
    // of it, since nothing here changes labels any more.
    if (target.getWidth() == width_ && target.getHeight() == height_) {
        handedOver_ = pixels;
        target.adoptLabels(std::move(pixmarking_));
    } else {
        target.setLabels(pixels);
    }
    return true;
}

}  // namespace qelv
