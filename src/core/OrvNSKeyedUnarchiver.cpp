/*
 * Decodes a keyed archive in a fixed order: create the unarchiver, set its delegate, secure coding
 * and class substitutions, and only then decode the root object, because those settings govern the
 * decoding.
 */
#include "core/OrvNSKeyedUnarchiver.h"

#include "log/TLog.h"

QVariant OrvNSKeyedUnarchiver::unarchiveObjectFromData(const QByteArray& data, bool securely, const QSet<QString>& classes,
                                                       const QHash<QString, QString>& classSubstitutions,
                                                       OrvKeyedUnarchiverDelegate* delegate, OrvError* error)
{
    // Kept locally so that the reason can be logged even when the caller passes no error to fill.
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (!unarchiver) {
        TLog::error(QStringLiteral("Error: failed to create unarchiver. %1").arg(failure.message()));
        if (error != nullptr) {
            *error = failure;
        }
        return {};
    }
    unarchiver->setDelegate(delegate);
    unarchiver->setRequiresSecureCoding(securely);
    for (auto it = classSubstitutions.cbegin(); it != classSubstitutions.cend(); ++it) {
        // The setter takes the decoding class first and the archived name second, the reverse of
        // the map's key and value.
        unarchiver->setClassForClassName(it.value(), it.key());
    }
    QVariant root = unarchiver->decodeRootObjectOfClasses(classes);
    if (unarchiver->hasError()) {
        TLog::error(QStringLiteral("Error: failed to decode object. %1").arg(unarchiver->error()->message()));
        if (error != nullptr) {
            *error = *unarchiver->error();
        }
    }
    return root;
}
