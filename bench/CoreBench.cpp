// Opening a workspace decodes one large keyed archive, and every remote update and
// collaboration message is an archive too; timecode values are converted on every frame
// the timecode window or an LTC stream shows.
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "timeline/OrvTimecode.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Roughly the shape of a cue list: many dictionaries of a few dozen typed values.
QVariant cueListLikeValue(int cues)
{
    QVariantList list;
    for (int i = 0; i < cues; ++i) {
        QVariantMap cue;
        // The identifier, number, name and pre-wait differ from cue to cue, while the post-wait,
        // armed flag and levels repeat, so the archive holds both distinct and equal values. For i
        // = 4 the number is "5", the pre-wait 2.0 and the continue mode 1.
        cue.insert(QStringLiteral("uniqueID"), QStringLiteral("CUE-%1-7F1A0B2C").arg(i));
        cue.insert(QStringLiteral("number"), QString::number(i + 1));
        cue.insert(QStringLiteral("name"), QStringLiteral("Cue %1 of the second act").arg(i));
        cue.insert(QStringLiteral("preWait"), 0.5 * i);
        cue.insert(QStringLiteral("postWait"), 1.25);
        cue.insert(QStringLiteral("continueMode"), i % 3);
        cue.insert(QStringLiteral("armed"), true);
        cue.insert(QStringLiteral("levels"), QVariantList{-6.0, -180.0, 0.0, -3.5});
        list.append(cue);
    }
    return list;
}

// Handed to the unarchiver in both decoding benchmarks. The values built here are made of texts,
// numbers, flags, lists and dictionaries; raw bytes come only from colorData in the nested show. A
// new kind of value in either builder may need its class added here.
const QSet<QString> plainClasses{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSArray"),
                                 QStringLiteral("NSDictionary"), QStringLiteral("NSData")};

void BM_ArchiveCueList(benchmark::State& state)
{
    // Built ahead of the loop, so only the archiving is timed.
    const QVariant value = cueListLikeValue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(OrvKeyedArchiver::archivedData(value));
    }
    // Counting cues as items gives a rate per cue, so the runs with 100 and 2000 cues compare
    // directly: a lower rate at 2000 means the cost grows faster than the list.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArchiveCueList)->Arg(100)->Arg(2000);

void BM_UnarchiveCueList(benchmark::State& state)
{
    // One archive serves every pass, which keeps the encoding out of the timing and lets the byte
    // count below be a plain product.
    const QByteArray data = OrvKeyedArchiver::archivedData(cueListLikeValue(static_cast<int>(state.range(0))));
    OrvError error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, plainClasses, &error));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_UnarchiveCueList)->Arg(100)->Arg(2000);

void BM_TimecodeTextOfEveryFrame(benchmark::State& state)
{
    OrvTimecode timecode;
    // Drop-frame counting skips the numbers 00 and 01 at the start of each minute except every
    // tenth, so frame 1800 reads as one minute and frame 02. That makes it a more demanding
    // conversion than a whole-number rate.
    timecode.setFramerate(OrvFramerate::framerateWith2997drop());
    long long frame = 0;
    for (auto _ : state) {
        // The frame advances on each pass, so the timing covers setting a new position as well as
        // making its text.
        timecode.setFramesFromZero(frame++);
        benchmark::DoNotOptimize(timecode.stringRepresentation());
    }
}
BENCHMARK(BM_TimecodeTextOfEveryFrame);

void BM_TimecodeLTCWordOfEveryFrame(benchmark::State& state)
{
    OrvTimecode timecode;
    // At 25 frames per second no frame numbers are skipped.
    timecode.setFramerate(OrvFramerate::framerateWith25fps());
    long long frame = 0;
    for (auto _ : state) {
        timecode.setFramesFromZero(frame++);
        benchmark::DoNotOptimize(timecode.LTCRepresentation());
    }
}
BENCHMARK(BM_TimecodeLTCWordOfEveryFrame);

// A large nested archive: a show of groups within groups, each cue a dictionary with a
// nested dictionary of levels and a list of targets, so that the archiver's object table
// and the unarchiver's references are exercised at depth as well as in breadth.
QVariant nestedShowValue(int depth, int breadth, int cuesPerGroup, int& counter)
{
    QVariantList children;
    for (int i = 0; i < cuesPerGroup; ++i) {
        // Cues and groups draw from one counter passed by reference through the whole recursion,
        // so no number is used twice. In the large show the root's cues take 0 to 9, and the first
        // group at the bottom takes 40 to 49 for its cues and 50 for itself.
        const int n = counter++;
        QVariantMap levels;
        levels.insert(QStringLiteral("master"), -6.5 + n % 7);
        levels.insert(QStringLiteral("matrix"), QVariantList{0.0, -180.0, -3.0, -180.0, -180.0, 0.0});
        QVariantMap cue;
        cue.insert(QStringLiteral("uniqueID"), QStringLiteral("CUE-%1-7F1A0B2C-4D5E").arg(n));
        cue.insert(QStringLiteral("number"), QString::number(n + 1));
        cue.insert(QStringLiteral("name"), QStringLiteral("Cue %1: thunder rolls across the heath").arg(n));
        cue.insert(QStringLiteral("notes"), QStringLiteral("Stand by on the operator's call; watch the actor, not the script."));
        cue.insert(QStringLiteral("preWait"), 0.25 * (n % 9));
        cue.insert(QStringLiteral("continueMode"), n % 3);
        cue.insert(QStringLiteral("armed"), n % 5 != 0);
        cue.insert(QStringLiteral("levels"), levels);
        cue.insert(QStringLiteral("targets"), QVariantList{QStringLiteral("CUE-%1").arg(n + 1), QStringLiteral("CUE-%1").arg(n + 2)});
        cue.insert(QStringLiteral("colorData"), QByteArray(16, char(n % 251)));
        children.append(cue);
    }
    // Depth 0 ends the recursion with a group of cues only. Depth 4 and breadth 4 give 1 + 4 + 16
    // + 64 + 256 groups.
    if (depth > 0) {
        for (int i = 0; i < breadth; ++i) {
            children.append(nestedShowValue(depth - 1, breadth, cuesPerGroup, counter));
        }
    }
    QVariantMap group;
    // Numbered after its contents, so the outermost group gets the highest number.
    group.insert(QStringLiteral("uniqueID"), QStringLiteral("GROUP-%1").arg(counter++));
    group.insert(QStringLiteral("mode"), depth % 4);
    group.insert(QStringLiteral("cues"), children);
    return group;
}

// Depth 4, four groups below each group, ten cues in each: 341 groups, 3,410 cues.
QVariant largeNestedArchiveValue()
{
    int counter = 0;
    return nestedShowValue(4, 4, 10, counter);
}

void BM_ArchiveLargeNested(benchmark::State& state)
{
    const QVariant value = largeNestedArchiveValue();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray data = OrvKeyedArchiver::archivedData(value);
        // Summed from the archives actually made, since each pass produces its own.
        bytes += data.size();
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(bytes);
    // The mean size of one archive; the lower bound of 1 keeps the division valid if no pass ran.
    state.counters["archiveBytes"] = static_cast<double>(bytes / std::max<qint64>(1, state.iterations()));
}
BENCHMARK(BM_ArchiveLargeNested)->Unit(benchmark::kMillisecond);

void BM_UnarchiveLargeNested(benchmark::State& state)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(largeNestedArchiveValue());
    OrvError error;
    for (auto _ : state) {
        const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, plainClasses, &error);
        // A failed decode would otherwise be timed as a very fast one. The break is needed because
        // SkipWithError does not leave the loop by itself.
        if (!decoded.isValid()) {
            state.SkipWithError("the archive did not decode");
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    // A plain counter, shown as a size beside the bytes-per-second rate.
    state.counters["archiveBytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_UnarchiveLargeNested)->Unit(benchmark::kMillisecond);

}  // namespace
