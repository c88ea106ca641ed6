#pragma once

#include "app/WorkspaceFileFormat.h"
#include "core/OrvKeyedArchiver.h"
#include "core/TovraVersion.h"
#include "cues/GroupCue.h"

#include <QByteArray>
#include <QFile>
#include <QVariantMap>

#include <gtest/gtest.h>

// Workspace files made by hand, as this build or an earlier one would write them.
namespace worktest {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

inline QByteArray outerArchive(const QVariantMap& state)
{
    return OrvKeyedArchiver::archivedData(state);
}

// A group as an earlier build wrote it.
class OldBuildGroupCue : public GroupCue {
public:
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        GroupCue::encodeWithCoder(coder);
        coder.encodeInt64(build, QStringLiteral("buildNumber"));
    }
    std::int64_t build = 4100;
};

// A root with one list, written by the running build or, given one, by an earlier build.
inline QByteArray emptyTree(std::int64_t oldBuild = 0)
{
    auto root = Cue::create<GroupCue>();
    if (oldBuild != 0) {
        auto old = std::make_shared<OldBuildGroupCue>();
        old->initDefaults();
        old->build = oldBuild;
        root = old;
    }
    root->setGroupMode(GroupCue::ModeTimeline);
    root->setUniqueID(GroupCue::rootUniqueID());
    auto list = Cue::create<GroupCue>();
    list->setGroupMode(GroupCue::ModeCueList);
    list->setName(QStringLiteral("Old list"));
    root->addCue(list);
    return OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(root)));
}

// The outer dictionary of a file stamped as written by the build, holding a tree this
// build wrote.
inline QVariantMap stamped(std::int64_t build)
{
    return {{WorkspaceFileFormat::buildNumberKey, QVariant::fromValue<qint64>(build)},
            {WorkspaceFileFormat::shortVersionStringKey, TovraVersion::withBuildNumber(build).versionString()},
            {WorkspaceFileFormat::uniqueIDKey, QStringLiteral("W-OLD")},
            {WorkspaceFileFormat::cueListsKey, emptyTree()},
            {WorkspaceFileFormat::totalCuesKey, 1}};
}

}  // namespace worktest
