// OSC encoding and decoding, ours beside liblo's on the same messages, and a remote
// request from its bytes to a cue's answer. Every remote command pays for these before
// anything happens on stage, and a busy console sends hundreds a second.
#include "BenchWorkspace.h"

#include "osc/OrvOSCBundle.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraOSCWorkspace.h"

#include <benchmark/benchmark.h>

#include <lo/lo.h>

#include <QCoreApplication>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// --- The messages, once for each library ------------------------------------------------

// "/cue/12/level 0 0 -6.5", as a console sends a level change.
const QString levelAddress = QStringLiteral("/cue/12/level");
const QVariantList levelArguments{0, 0, -6.5F};

void addLevelArguments(lo_message message)
{
    lo_message_add_int32(message, 0);
    lo_message_add_int32(message, 0);
    lo_message_add_float(message, -6.5F);
}

// Ten arguments of the three common kinds: s i f s i f s i f i.
const QString tenAddress = QStringLiteral("/cue/selected/sliderLevels");
QVariantList tenArguments()
{
    return {QStringLiteral("main"), 1, -6.5F, QStringLiteral("left"), 2, -12.25F, QStringLiteral("right"), 3, 0.5F, 4};
}
const QVariantList tenArgumentValues = tenArguments();

void addTenArguments(lo_message message)
{
    lo_message_add_string(message, "main");
    lo_message_add_int32(message, 1);
    lo_message_add_float(message, -6.5F);
    lo_message_add_string(message, "left");
    lo_message_add_int32(message, 2);
    lo_message_add_float(message, -12.25F);
    lo_message_add_string(message, "right");
    lo_message_add_int32(message, 3);
    lo_message_add_float(message, 0.5F);
    lo_message_add_int32(message, 4);
}

constexpr int bundleCount = 10;

QByteArray ourMessageData(const QString& address, const QVariantList& arguments)
{
    return OrvOSCMessage::messageWithAddressPattern(address, arguments)->packetData();
}

// Ten level messages, one for each of cues 1 to 10.
QString bundledAddress(int index)
{
    return QStringLiteral("/cue/%1/level").arg(index + 1);
}
// Made once for each library, as a sender keeps the addresses it sends to: formatting
// them is no part of the encoding.
const std::array<QString, bundleCount> bundledAddresses = [] {
    std::array<QString, bundleCount> addresses;
    for (int i = 0; i < bundleCount; ++i) {
        addresses[i] = bundledAddress(i);
    }
    return addresses;
}();
const std::array<std::string, bundleCount> bundledAddressesLatin1 = [] {
    std::array<std::string, bundleCount> addresses;
    for (int i = 0; i < bundleCount; ++i) {
        addresses[i] = bundledAddress(i).toStdString();
    }
    return addresses;
}();

QByteArray ourBundleData()
{
    QList<QByteArray> elements;
    elements.reserve(bundleCount);
    for (int i = 0; i < bundleCount; ++i) {
        elements.append(ourMessageData(bundledAddresses[i], levelArguments));
    }
    return OrvOSCBundle::bundleWithTimeTag(OrvOSCTimeTag::immediateTimeTag(), elements)->packetData();
}

// liblo's serialisation into a buffer the caller keeps, as a sender reuses one.
std::vector<char> loMessageData(const char* path, void (*addArguments)(lo_message))
{
    lo_message message = lo_message_new();
    addArguments(message);
    std::vector<char> data(lo_message_length(message, path));
    size_t size = data.size();
    lo_message_serialise(message, path, data.data(), &size);
    lo_message_free(message);
    return data;
}

// --- Encoding ---------------------------------------------------------------------------

void BM_OscEncodeLevel_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ourMessageData(levelAddress, levelArguments));
    }
}
BENCHMARK(BM_OscEncodeLevel_Ours);

template <void (*AddArguments)(lo_message)>
void encodeWithLiblo(benchmark::State& state, const char* path)
{
    std::vector<char> buffer(1024);
    for (auto _ : state) {
        lo_message message = lo_message_new();
        AddArguments(message);
        size_t size = buffer.size();
        benchmark::DoNotOptimize(lo_message_serialise(message, path, buffer.data(), &size));
        lo_message_free(message);
        benchmark::ClobberMemory();
    }
}

void BM_OscEncodeLevel_Liblo(benchmark::State& state)
{
    encodeWithLiblo<addLevelArguments>(state, "/cue/12/level");
}
BENCHMARK(BM_OscEncodeLevel_Liblo);

void BM_OscEncodeTenArguments_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ourMessageData(tenAddress, tenArgumentValues));
    }
}
BENCHMARK(BM_OscEncodeTenArguments_Ours);

void BM_OscEncodeTenArguments_Liblo(benchmark::State& state)
{
    encodeWithLiblo<addTenArguments>(state, "/cue/selected/sliderLevels");
}
BENCHMARK(BM_OscEncodeTenArguments_Liblo);

// Both build and encode the ten messages and the bundle around them.
void BM_OscEncodeBundleOfTen_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ourBundleData());
    }
}
BENCHMARK(BM_OscEncodeBundleOfTen_Ours);

void BM_OscEncodeBundleOfTen_Liblo(benchmark::State& state)
{
    std::vector<char> buffer(4096);
    for (auto _ : state) {
        lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
        for (int i = 0; i < bundleCount; ++i) {
            lo_message message = lo_message_new();
            addLevelArguments(message);
            lo_bundle_add_message(bundle, bundledAddressesLatin1[i].c_str(), message);
        }
        size_t size = buffer.size();
        benchmark::DoNotOptimize(lo_bundle_serialise(bundle, buffer.data(), &size));
        lo_bundle_free_recursive(bundle);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OscEncodeBundleOfTen_Liblo);

// --- Decoding ---------------------------------------------------------------------------

void decodeWithOurs(benchmark::State& state, const QByteArray& data)
{
    for (auto _ : state) {
        const OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(data);
        if (!message) {
            state.SkipWithError("our parser refused the message");
            break;
        }
        benchmark::DoNotOptimize(message->arguments());
    }
}

// Decoding ends with the arguments in hand: liblo's argument vector, our QVariantList.
void decodeWithLiblo(benchmark::State& state, std::vector<char> data)
{
    for (auto _ : state) {
        int result = 0;
        lo_message message = lo_message_deserialise(data.data(), data.size(), &result);
        if (!message) {
            state.SkipWithError("liblo refused the message");
            break;
        }
        benchmark::DoNotOptimize(lo_message_get_argv(message));
        lo_message_free(message);
    }
}

void BM_OscDecodeLevel_Ours(benchmark::State& state)
{
    decodeWithOurs(state, ourMessageData(levelAddress, levelArguments));
}
BENCHMARK(BM_OscDecodeLevel_Ours);

void BM_OscDecodeLevel_Liblo(benchmark::State& state)
{
    decodeWithLiblo(state, loMessageData("/cue/12/level", addLevelArguments));
}
BENCHMARK(BM_OscDecodeLevel_Liblo);

void BM_OscDecodeTenArguments_Ours(benchmark::State& state)
{
    decodeWithOurs(state, ourMessageData(tenAddress, tenArgumentValues));
}
BENCHMARK(BM_OscDecodeTenArguments_Ours);

void BM_OscDecodeTenArguments_Liblo(benchmark::State& state)
{
    decodeWithLiblo(state, loMessageData("/cue/selected/sliderLevels", addTenArguments));
}
BENCHMARK(BM_OscDecodeTenArguments_Liblo);

class CountingDestination : public OrvOSCPacketDestination {
public:
    void takeMessage(const OrvOSCMessagePtr& message) override
    {
        benchmark::DoNotOptimize(message->arguments());
        ++count;
    }
    int count = 0;
};

void BM_OscDecodeBundleOfTen_Ours(benchmark::State& state)
{
    const QByteArray data = ourBundleData();
    CountingDestination destination;
    for (auto _ : state) {
        OrvOSCParser::processBundleData(data, &destination, nullptr);
    }
    if (destination.count != state.iterations() * bundleCount) {
        state.SkipWithError("our parser lost messages of the bundle");
    }
}
BENCHMARK(BM_OscDecodeBundleOfTen_Ours);

std::uint32_t bigEndianWord(const char* bytes)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return lo_otoh32(word);
}

// liblo decodes bundles only inside a server's dispatch, which needs a socket; the same
// work without one is the walk over the elements (the "#bundle" header, the time tag,
// each element's size) with liblo decoding every message.
void BM_OscDecodeBundleOfTen_Liblo(benchmark::State& state)
{
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    for (int i = 0; i < bundleCount; ++i) {
        lo_message message = lo_message_new();
        addLevelArguments(message);
        lo_bundle_add_message(bundle, bundledAddressesLatin1[i].c_str(), message);
    }
    std::vector<char> data(lo_bundle_length(bundle));
    size_t size = data.size();
    lo_bundle_serialise(bundle, data.data(), &size);
    lo_bundle_free_recursive(bundle);

    std::int64_t decoded = 0;
    for (auto _ : state) {
        if (data.size() < 16 || std::memcmp(data.data(), "#bundle", 8) != 0) {
            state.SkipWithError("not a bundle");
            break;
        }
        size_t offset = 16;
        while (offset + 4 <= data.size()) {
            const size_t length = bigEndianWord(data.data() + offset);
            offset += 4;
            if (length > data.size() - offset) {
                break;
            }
            int result = 0;
            lo_message message = lo_message_deserialise(data.data() + offset, length, &result);
            if (message) {
                benchmark::DoNotOptimize(lo_message_get_argv(message));
                lo_message_free(message);
                ++decoded;
            }
            offset += length;
        }
    }
    if (decoded != state.iterations() * bundleCount) {
        state.SkipWithError("liblo lost messages of the bundle");
    }
}
BENCHMARK(BM_OscDecodeBundleOfTen_Liblo);

// --- A request from its bytes to the cue's answer ----------------------------------------

// The served workspace: open to every client with full access.
class OpenOscWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return true; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return RemoteAccess::fullMask; }
};

// What the server will do for "/cue/{number}/...": parse the datagram, find the cue by
// its number, and hand the rest of the address to the dispatch, which looks the key up
// in the cue's method table, checks access and calls the get or set.
class CueRequests {
public:
    CueRequests()
    {
        m_workspace = m_workspaces.make();
        benchsupport::fillFlat(*m_workspace, 100);
        m_client = std::make_shared<TovraClientRecord>();
    }
    std::optional<TovraOSCReplyStatus> perform(const QByteArray& datagram)
    {
        const OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(datagram);
        if (!message) {
            return std::nullopt;
        }
        QStringList parts = message->addressParts();
        if (parts.size() < 3 || parts.first() != QStringLiteral("cue")) {
            return std::nullopt;
        }
        const CuePtr cue = m_workspace->cueWithNumber(parts.at(1));
        if (!cue) {
            return std::nullopt;
        }
        parts.remove(0, 2);
        TovraOSCMethodParams params;
        params.setAddressParts(parts);
        params.setArgs(message->arguments());
        params.setWorkspace(&m_served);
        params.setClientRecord(m_client);
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(cue, params);
        if (actors.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<TovraOSCResult> result = actors.first()->result();
        return result ? std::optional(result->status()) : std::nullopt;
    }

private:
    benchsupport::BenchWorkspaces m_workspaces;
    std::unique_ptr<Workspace> m_workspace;
    OpenOscWorkspace m_served;
    TovraClientRecordPtr m_client;
};

void dispatch(benchmark::State& state, const QString& address, const QVariantList& arguments)
{
    CueRequests requests;
    const QByteArray datagram = ourMessageData(address, arguments);
    for (auto _ : state) {
        if (requests.perform(datagram) != TovraOSCReplyStatus::OK) {
            state.SkipWithError("the request was not answered with ok");
            break;
        }
    }
}

void BM_OscDispatchGetName(benchmark::State& state)
{
    dispatch(state, QStringLiteral("/cue/12/name"), {});
}
BENCHMARK(BM_OscDispatchGetName);

// A set that changes the cue's state (and groups undo) like a fader move does.
void BM_OscDispatchSetPreWait(benchmark::State& state)
{
    dispatch(state, QStringLiteral("/cue/12/preWait"), {1.5F});
}
BENCHMARK(BM_OscDispatchSetPreWait);

void BM_OscDispatchRelativeDuckLevel(benchmark::State& state)
{
    // Up then down, so the level stays in range however long the run.
    CueRequests requests;
    const QByteArray up = ourMessageData(QStringLiteral("/cue/12/duckLevel/+"), {0.5F});
    const QByteArray down = ourMessageData(QStringLiteral("/cue/12/duckLevel/-"), {0.5F});
    bool rising = true;
    for (auto _ : state) {
        if (requests.perform(rising ? up : down) != TovraOSCReplyStatus::OK) {
            state.SkipWithError("the request was not answered with ok");
            break;
        }
        rising = !rising;
    }
}
BENCHMARK(BM_OscDispatchRelativeDuckLevel);

// An evening of remote edits: 100,000 sets of pre-wait spread over the cues, each a
// transaction the workspace logs and can undo, with the main thread's queued work run as
// it goes. A show must not get slower as its logs grow: the cost per edit of the last
// 10,000 edits is set beside that of the first 10,000.
void BM_OscSetHundredThousandEdits(benchmark::State& state)
{
    constexpr int edits = 100000;
    constexpr int block = 10000;
    constexpr int cues = 100;
    double firstBlock = 0;
    double lastBlock = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto requests = std::make_unique<CueRequests>();
        // Consecutive sets of one cue differ in value, so every edit changes the state.
        std::vector<QByteArray> datagrams;
        constexpr int distinct = 7 * cues;
        datagrams.reserve(distinct);
        for (int i = 0; i < distinct; ++i) {
            datagrams.push_back(ourMessageData(QStringLiteral("/cue/%1/preWait").arg(i % cues + 1), {0.5F + static_cast<float>(i / cues)}));
        }
        state.ResumeTiming();
        for (int start = 0; start < edits; start += block) {
            const auto began = std::chrono::steady_clock::now();
            for (int i = start; i < start + block; ++i) {
                if (requests->perform(datagrams[static_cast<std::size_t>(i % distinct)]) != TovraOSCReplyStatus::OK) {
                    state.SkipWithError("the request was not answered with ok");
                    return;
                }
                if (i % 100 == 99) {
                    QCoreApplication::sendPostedEvents();
                }
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (start == 0) {
                firstBlock = seconds;
            }
            lastBlock = seconds;
        }
        state.PauseTiming();
        requests.reset();
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
    state.counters["firstEdits_us"] = firstBlock / block * 1e6;
    state.counters["lastEdits_us"] = lastBlock / block * 1e6;
    state.counters["lastOverFirst"] = lastBlock / firstBlock;
    state.SetItemsProcessed(state.iterations() * edits);
}
BENCHMARK(BM_OscSetHundredThousandEdits)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
