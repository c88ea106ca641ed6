// Feeds arbitrary bytes to the keyed unarchiver, as a file, the pasteboard or a peer
// could: whatever the bytes, decoding must end with a value or an error.
#include "FuzzLog.h"
#include "app/UnrecognizedObject.h"
#include "app/WorkspaceDecodingDelegate.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "cues/UnrecognizedCue.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const QSet<QString> allowed = [] {
        quietFuzzLog();
        QSet<QString> classes{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData"),
                              QStringLiteral("NSDate"), QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                              QStringLiteral("NSSet"), QStringLiteral("NSNull"), QStringLiteral("NSUUID")};
        classes.insert(orvArchiveClassName<UnrecognizedObject>());
        classes.insert(Cue::cueClassName<UnrecognizedCue>());
        return classes;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    WorkspaceDecodingDelegate delegate;
    OrvError error;
    // Placeholders of unknown classes are written back as they were read.
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(bytes, true, allowed, {}, &delegate, &error);
    if (decoded.isValid()) {
        (void)OrvKeyedArchiver::archivedData(decoded);
    }
    OrvNSKeyedUnarchiver::unarchiveObjectFromData(bytes, false, {}, {}, nullptr, &error);

    // The scalar decoders on the top-level keys every archive class reads.
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        for (const QString& key : {QStringLiteral("root"), QStringLiteral("a"), QStringLiteral("b")}) {
            (void)unarchiver->decodeInt32(key);
            (void)unarchiver->decodeInt64(key);
            (void)unarchiver->decodeDouble(key);
            (void)unarchiver->decodeBool(key);
            (void)unarchiver->decodeString(key);
        }
    }
    return 0;
}
