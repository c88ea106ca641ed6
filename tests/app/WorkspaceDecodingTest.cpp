/*
 * These tests check what happens when an archive names a class for which no decoder is registered.
 * Each writes a small record under a class name, removes that name from the registry, and then
 * unarchives the bytes, which still carry it. The outcome depends on what the reader is given: a
 * decoding delegate, a substitution for one call, or a registered renaming. The order is
 * essential, because the name has to be forgotten after the archive is written and before it is
 * read.
 */
#include "app/UnrecognizedObject.h"
#include "app/WorkspaceDecodingDelegate.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using tovratest::LogCapture;

namespace {

// A class that stands for one of a newer or older build, with one field.
template <const char* Name>
class NamedRecord : public OrvCoding {
public:
    // The archive name comes from the template argument, so one class body can pose as several
    // archived classes that share the same field.
    static QString archiveClassName() { return QString::fromLatin1(Name); }
    QString classNameForCoder() const override { return orvArchiveClassName<NamedRecord>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override { coder.encodeObject(m_name, QStringLiteral("name")); }
    static std::shared_ptr<NamedRecord> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        auto record = std::make_shared<NamedRecord>();
        // The key must match the one used in encodeWithCoder. Because all the records share it,
        // data written under one name can be read by another.
        record->m_name = coder.decodeString(QStringLiteral("name"));
        return record;
    }
    QString m_name;
};

// A string literal cannot be a template argument, but an array with static storage can. Each array
// therefore yields a type of its own.
constexpr char audioPatchName[] = "AudioPatch";
constexpr char audioOutputPatchName[] = "AudioOutputPatch";
constexpr char futureCueName[] = "HologramCue";
constexpr char oldSurfaceName[] = "OrvVideoSurface";
constexpr char newSurfaceName[] = "VideoV4SurfaceInfo";

using AudioPatch = NamedRecord<audioPatchName>;
using AudioOutputPatch = NamedRecord<audioOutputPatchName>;
using FutureCue = NamedRecord<futureCueName>;
using OldSurface = NamedRecord<oldSurfaceName>;
using NewSurface = NamedRecord<newSurfaceName>;

// Writes an archive as another build would: with classes this reader has not registered
// under those names.
QByteArray archiveWithRecord(const OrvCodingPtr& record)
{
    // The plain title beside the record lets a test see whether the rest of the archive survives
    // when the record's class is unknown.
    return OrvKeyedArchiver::archivedData(QVariantMap{{QStringLiteral("settings"), QVariant::fromValue(record)},
                                                      {QStringLiteral("title"), QStringLiteral("Act 1")}});
}

// Forgets a class name so that the archive it wrote names a class this build lacks.
void forget(const QString& name)
{
    // The registry is reached through static calls and is not tied to one unarchiver, so the name
    // stays forgotten for later reads too.
    OrvArchiveRegistry::unregisterClassForTesting(name);
}

}  // namespace

TEST(WorkspaceDecoding, AClassThisBuildLacksOpensAsAnUnrecognizedObject)
{
    auto future = std::make_shared<FutureCue>();
    future->m_name = QStringLiteral("hologram");
    orvArchiveClassName<FutureCue>();
    const QByteArray data = archiveWithRecord(future);
    forget(QStringLiteral("HologramCue"));  // no decoder any more: as if written by a newer build

    WorkspaceDecodingDelegate delegate;
    LogCapture capture;
    OrvError error;
    // HologramCue is not in the set, but the placeholder class that takes its place is.
    const QSet<QString> allowed = {QStringLiteral("NSDictionary"), QStringLiteral("NSString"), orvArchiveClassName<UnrecognizedObject>()};
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, allowed, &delegate, &error);
    ASSERT_TRUE(decoded.isValid()) << error.message().toStdString();
    const QVariantMap map = decoded.toMap();
    EXPECT_EQ(map.value(QStringLiteral("title")), QStringLiteral("Act 1"));
    ASSERT_EQ(map.value(QStringLiteral("settings")).metaType(), QMetaType::fromType<UnrecognizedObject>());
    // The placeholder is empty: the record's "hologram" name is not carried over into it.
    EXPECT_EQ(map.value(QStringLiteral("settings")).value<UnrecognizedObject>().count(), 0);
    // Comparing the whole list requires exactly one error message, not merely that this one is
    // among them.
    EXPECT_EQ(capture.messages(TLogLevel::Error), QStringList{QStringLiteral("Error: Cannot decode object of class name: HologramCue")});

    // Without the delegate the same archive fails as a whole.
    EXPECT_FALSE(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, allowed, &error).isValid());
    EXPECT_EQ(error.code(), OrvKeyedUnarchiver::UnknownClass);

    // An unrecognized object is written back as the plain dictionary it is.
    UnrecognizedObject placeholder;
    // The value comes first and the key second, so the map read back below is k to v.
    placeholder.setObject(QStringLiteral("v"), QStringLiteral("k"));
    const QByteArray again = OrvKeyedArchiver::archivedData(QVariant::fromValue(placeholder));
    // The allowed set leaves out UnrecognizedObject, so the read succeeds only if the archive
    // holds a plain dictionary.
    EXPECT_EQ(OrvNSKeyedUnarchiver::unarchiveObjectFromData(again, {QStringLiteral("NSDictionary"), QStringLiteral("NSString")}, &error),
              QVariant(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
}

TEST(WorkspaceDecoding, OldAudioPatchesOpenAsAudioOutputPatches)
{
    auto old = std::make_shared<AudioPatch>();
    old->m_name = QStringLiteral("Main PA");
    orvArchiveClassName<AudioPatch>();
    const QByteArray data = archiveWithRecord(old);
    forget(QStringLiteral("AudioPatch"));

    WorkspaceDecodingDelegate delegate;
    OrvError error;
    // Only the new class name is allowed. The old one is absent, so the delegate has to lead
    // AudioPatch to AudioOutputPatch for this to decode.
    const QSet<QString> allowed = {QStringLiteral("NSDictionary"), QStringLiteral("NSString"), orvArchiveClassName<AudioOutputPatch>(),
                                   orvArchiveClassName<UnrecognizedObject>()};
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, allowed, &delegate, &error);
    const auto patch = orvObjectCast<AudioOutputPatch>(decoded.toMap().value(QStringLiteral("settings")));
    // The cast has to yield a record; an UnrecognizedObject placeholder, which the set also
    // permits, would not do.
    ASSERT_TRUE(patch) << error.message().toStdString();
    EXPECT_EQ(patch->m_name, QStringLiteral("Main PA"));
}

TEST(WorkspaceDecoding, PerCallSubstitutionsAndRenamingsPickTheDecodingClass)
{
    auto surface = std::make_shared<OldSurface>();
    surface->m_name = QStringLiteral("Screen 1");
    orvArchiveClassName<OldSurface>();
    const QByteArray data = archiveWithRecord(surface);
    forget(QStringLiteral("OrvVideoSurface"));

    OrvError error;
    const QSet<QString> allowed = {QStringLiteral("NSDictionary"), QStringLiteral("NSString"), orvArchiveClassName<NewSurface>()};
    // No delegate is passed, so the substitution map alone accounts for the old name being
    // resolved.
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(
        data, true, allowed, {{QStringLiteral("OrvVideoSurface"), QStringLiteral("VideoV4SurfaceInfo")}}, nullptr, &error);
    const auto info = orvObjectCast<NewSurface>(decoded.toMap().value(QStringLiteral("settings")));
    ASSERT_TRUE(info) << error.message().toStdString();
    EXPECT_EQ(info->m_name, QStringLiteral("Screen 1"));

    // The substitution holds for that call only.
    EXPECT_FALSE(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, allowed, &error).isValid());

    // A renaming registered by a class holds for every unarchiver.
    OrvArchiveRegistry::registerRenaming(QStringLiteral("OrvVideoSurface"), QStringLiteral("VideoV4SurfaceInfo"));
    // The data and allowed set are those of the call that just failed, so the renaming makes the
    // difference. It has to come last, since once registered it would also let that earlier call
    // succeed.
    EXPECT_TRUE(orvObjectCast<NewSurface>(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, allowed, &error).toMap().value(QStringLiteral("settings"))));
}
