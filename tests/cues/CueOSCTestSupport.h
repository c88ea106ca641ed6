#pragma once

#include "cues/CueLifeCycleSupport.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraOSCWorkspace.h"

#include <QStringList>
#include <QVariant>

#include <optional>
#include <tuple>
#include <vector>

namespace cuetest {

// A cue that takes files of one extension, a duration, and whose continue mode and end
// time tests choose.
class FileTestCue : public ActionTestCue {
public:
    static QString archiveClassName() { return QStringLiteral("FileTestCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("FileTestCue"), QStringLiteral("ActionTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<FileTestCue>(); }
    static std::shared_ptr<FileTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<FileTestCue>(coder); }
    bool hasFileTargets() const override { return true; }
    bool hasCueTargets() const override { return true; }
    bool canHandleCue(const Cue& cue) const override { return cue.type() != QStringLiteral("Group"); }
    bool canHandleFile(const QString& path) const override { return path.endsWith(QStringLiteral(".wav")); }
    // Never broken, although it takes targets it mostly lacks: these tests are about
    // remote control, and a broken cue's action would not run.
    QList<TovraWarningPtr> allWarnings() override { return {}; }
    bool allowsEditingDuration() const override { return editableDuration; }
    bool allowsEditingEndTime() const override { return end.has_value(); }
    std::optional<double> endTime() const override { return end; }

    bool editableDuration = true;
    std::optional<double> end;
};

// The workspace as remote control sees it: the GOs it was asked for and a volume range.
class OscTestWorkspace : public TestWorkspace {
public:
    void go(const CuePtr& cueList, bool auditioning, unsigned source) override
    {
        gos.emplace_back(cueList ? cueList->uniqueID() : QString(), auditioning, source);
    }
    double minVolumeDb() const override { return -60.0; }
    double maxVolumeDb() const override { return 10.0; }

    std::vector<std::tuple<QString, bool, unsigned>> gos;
};

// The served workspace: open to every client with full access.
class OpenOscWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return true; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return RemoteAccess::fullMask; }
};

struct OscReply {
    // None: the address found no actor.
    std::optional<TovraOSCReplyStatus> status;
    QVariant data;
    std::optional<QString> deprecation;
};

class CueOSCFixture : public LifeCycleFixture {
protected:
    template <typename T>
    std::shared_ptr<T> cue(const QString& name)
    {
        auto created = make<T>(name);
        created->setWorkspace(&osc);
        osc.numbered.push_back(created);
        return created;
    }
    std::shared_ptr<TestGroupCue> group(const QList<CuePtr>& cues, int mode = 0)
    {
        auto created = list(cues, mode);
        created->setWorkspace(&osc);
        for (const CuePtr& child : cues) {
            osc.lists.insert(child->uniqueID(), created);
        }
        return created;
    }

    // One request through the dispatch, as the server makes it: the address parts after
    // the cue ("name", "preWait/+"), the arguments.
    OscReply send(const CuePtr& target, const QString& address, const QVariantList& args = {})
    {
        TovraOSCMethodParams params;
        params.setAddressParts(address.split(u'/'));
        params.setArgs(args);
        params.setWorkspace(&served);
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(target, params);
        if (actors.isEmpty()) {
            return {};
        }
        const std::optional<TovraOSCResult> result = actors.first()->result();
        if (!result) {
            return {};
        }
        return {result->status(), result->data(), actors.first()->params().deprecatedMessage()};
    }
    bool ok(const CuePtr& target, const QString& address, const QVariantList& args = {})
    {
        return send(target, address, args).status == TovraOSCReplyStatus::OK;
    }
    QVariant get(const CuePtr& target, const QString& address)
    {
        const OscReply reply = send(target, address);
        return reply.status == TovraOSCReplyStatus::OK ? reply.data : QVariant();
    }

    OscTestWorkspace osc;
    OpenOscWorkspace served;
};

}  // namespace cuetest
