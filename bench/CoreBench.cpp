// Opening a workspace decodes one large keyed archive, and every remote update and
// collaboration message is an archive too; timecode values are converted on every frame
// the timecode window or an LTC stream shows.
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "log/TLog.h"
#include "timeline/OrvTimecode.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

// Roughly the shape of a cue list: many dictionaries of a few dozen typed values.
QVariant cueListLikeValue(int cues)
{
    QVariantList list;
    for (int i = 0; i < cues; ++i) {
        QVariantMap cue;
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

const QSet<QString> plainClasses{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSArray"),
                                 QStringLiteral("NSDictionary")};

void BM_ArchiveCueList(benchmark::State& state)
{
    const QVariant value = cueListLikeValue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(OrvKeyedArchiver::archivedData(value));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArchiveCueList)->Arg(100)->Arg(2000);

void BM_UnarchiveCueList(benchmark::State& state)
{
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
    timecode.setFramerate(OrvFramerate::framerateWith2997drop());
    long long frame = 0;
    for (auto _ : state) {
        timecode.setFramesFromZero(frame++);
        benchmark::DoNotOptimize(timecode.stringRepresentation());
    }
}
BENCHMARK(BM_TimecodeTextOfEveryFrame);

void BM_TimecodeLTCWordOfEveryFrame(benchmark::State& state)
{
    OrvTimecode timecode;
    timecode.setFramerate(OrvFramerate::framerateWith25fps());
    long long frame = 0;
    for (auto _ : state) {
        timecode.setFramesFromZero(frame++);
        benchmark::DoNotOptimize(timecode.LTCRepresentation());
    }
}
BENCHMARK(BM_TimecodeLTCWordOfEveryFrame);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TLog::setStderrEnabled(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
