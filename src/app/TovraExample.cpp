#include "app/TovraExample.h"

#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "remote/OSCAccessSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>

namespace {
struct ExampleCue {
    const char* number;
    const char* name;
    // Wait cues only; 0 makes a memo cue, unless a sound is named.
    double duration;
    // 0 none, 1 auto-continue, 2 auto-follow.
    int continueMode;
    // An audio cue playing this file of the media folder, this many times.
    const char* sound = nullptr;
    std::int64_t playCount = 1;
};

// A short preshow: the memo cues stand for calls, the waits for the time between them,
// then the bell and the overture sound.
constexpr ExampleCue exampleCues[] = {
    {"1", "House lights to half", 0.0, 1},
    {"2", "Hold for the house", 1.5, 2},
    {"3", "House out", 0.0, 1},
    {"4", "Blackout", 1.0, 2},
    {"5", "Curtain up", 0.0, 1},
    {"6", "Bell", 0.0, 2, "Bell.wav"},
    {"7", "Overture", 0.0, 0, "Overture.wav", 3},
};

constexpr int exampleRate = 48000;

// 16-bit stereo PCM, which every reader takes.
bool writeWav(const QString& path, std::int64_t frames, const std::function<double(std::int64_t frame)>& sample, QString* error)
{
    QByteArray bytes;
    const auto le32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes.append(char((v >> (8 * i)) & 0xFFU));
        }
    };
    const auto le16 = [&bytes](std::uint16_t v) {
        bytes.append(char(v & 0xFFU));
        bytes.append(char(v >> 8U));
    };
    constexpr std::uint16_t channels = 2;
    const auto dataSize = std::uint32_t(frames * channels * 2);
    bytes.append("RIFF");
    le32(36 + dataSize);
    bytes.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(channels);
    le32(exampleRate);
    le32(exampleRate * channels * 2);
    le16(channels * 2);
    le16(16);
    bytes.append("data");
    le32(dataSize);
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const auto value = std::int16_t(std::lround(std::clamp(sample(frame), -1.0, 1.0) * 32767.0));
        le16(std::uint16_t(value));
        le16(std::uint16_t(value));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        }
        return false;
    }
    return true;
}

bool writeExampleMedia(const QString& folder, QString* error)
{
    if (!QDir().mkpath(folder)) {
        if (error) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
        }
        return false;
    }
    constexpr double pi = std::numbers::pi;
    // A struck bell: two partials dying away over a second and a half.
    const bool bell = writeWav(QDir(folder).filePath(QStringLiteral("Bell.wav")), std::int64_t(1.5 * exampleRate),
                               [](std::int64_t frame) {
                                   const double t = double(frame) / exampleRate;
                                   const double attack = std::min(1.0, t / 0.005);
                                   return 0.4 * attack * std::exp(-3.0 * t) *
                                          (std::sin(2 * pi * 660.0 * t) + 0.5 * std::sin(2 * pi * 1584.0 * t));
                               },
                               error);
    // One second of a pulsing chord, whole periods of every partial, so that its loop
    // repeats without a seam.
    return bell && writeWav(QDir(folder).filePath(QStringLiteral("Overture.wav")), exampleRate,
                            [](std::int64_t frame) {
                                const double t = double(frame) / exampleRate;
                                const double pulse = 0.6 + 0.4 * std::cos(2 * pi * 2.0 * t);
                                return 0.15 * pulse *
                                       (std::sin(2 * pi * 220.0 * t) + std::sin(2 * pi * 275.0 * t) + std::sin(2 * pi * 330.0 * t));
                            },
                            error);
}
}  // namespace

void letClientsWithoutPasscodeRun(Workspace& workspace)
{
    OSCAccessSettings& access = workspace.oscAccess();
    if (const std::optional<qsizetype> noPasscode = access.indexOfPasscode(QString(QLatin1String("")))) {
        access.setCanViewForEntryAt(*noPasscode, true);
        access.setCanControlForEntryAt(*noPasscode, true);
    }
    QVariantMap settings = workspace.settings().state();
    settings.insert(OSCAccessSettings::keyForState(), access.state());
    workspace.settings().setState(settings);
}

bool writeExampleWorkspace(const QString& path, QString* error)
{
    registerAudioCueClasses();
    const QString folder = QFileInfo(path).absolutePath();
    const QString media = QDir(folder).filePath(QStringLiteral("media"));
    if (!writeExampleMedia(media, error)) {
        return false;
    }
    Workspace workspace;
    workspace.setWorkspaceName(QStringLiteral("Example"));
    const auto list = workspace.cueLists().first();
    CuePtr first;
    for (const ExampleCue& entry : exampleCues) {
        CuePtr cue;
        if (entry.sound != nullptr) {
            auto audio = Cue::create<AudioCue>();
            audio->setWorkspace(&workspace);
            const OrvAliasPtr file = OrvAlias::aliasWithPath(QDir(media).filePath(QString::fromLatin1(entry.sound)));
            // Found again by its place beside the workspace wherever the sources are.
            file->updateRelativeToBasePath(folder);
            audio->setFileTarget(file);
            audio->setPlayCount(entry.playCount);
            cue = audio;
        } else if (entry.duration > 0.0) {
            auto wait = Cue::create<WaitCue>();
            wait->setDuration(entry.duration);
            cue = wait;
        } else {
            cue = Cue::create<MemoCue>();
        }
        cue->setNumber(QString::fromLatin1(entry.number));
        cue->setName(QString::fromLatin1(entry.name));
        list->addCue(cue);
        // Set once the cue is in the list: the list's mode decides what it may hold.
        cue->setContinueMode(entry.continueMode);
        workspace.claimCue(cue);
        if (!first) {
            first = cue;
        }
    }
    list->setPlaybackPosition(first);
    // The cues play through the machine's JACK device.
    workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    letClientsWithoutPasscodeRun(workspace);
    OrvError failure;
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), &failure)) {
        if (error) {
            *error = failure.description();
        }
        return false;
    }
    return true;
}
