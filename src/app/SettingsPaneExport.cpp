/*
 * Walks the parsed JSON of a settings export and gathers the panes and records whose archives can
 * be decoded. appendPanes() goes down through lists and, at a dictionary, checks the identifier
 * first and then adds either a container's child panes or a single pane or record. An entry that
 * fails a check is skipped by itself, and the walk goes on with the next.
 */
#include "app/SettingsPaneExport.h"

#include "core/OrvSettingsRecord.h"

#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace {

// Base64 without line breaks; anything else is not an archive of ours.
std::optional<QByteArray> archiveFromText(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    // With this option one stray character fails the whole text, where the default would skip it
    // and decode the rest into a damaged archive.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        return std::nullopt;
    }
    return decoded.decoded;
}

bool isSettingsIdentifier(const QString& identifier)
{
    const QString prefix = OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".settings.");
    // The size check refuses the bare prefix, which names no pane.
    return identifier.startsWith(prefix, Qt::CaseInsensitive) && identifier.size() > prefix.size();
}

void appendPanes(const QVariant& object, QList<SettingsPaneExport>& panes, int depth)
{
    // Nesting deeper than any export writes is not followed: a hostile file must not
    // exhaust the stack.
    if (depth > 8) {
        return;
    }
    if (object.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : object.toList()) {
            // A dictionary within eight nested lists arrives at depth 8 and is still read; within
            // nine it is dropped.
            appendPanes(entry, panes, depth + 1);
        }
        return;
    }
    if (object.typeId() != QMetaType::QVariantMap) {
        return;
    }
    const QVariantMap dictionary = object.toMap();
    const QString identifier = dictionary.value(QStringLiteral("identifier")).toString();
    if (!isSettingsIdentifier(identifier)) {
        return;
    }
    SettingsPaneExport pane;
    pane.identifier = identifier;
    pane.uniqueID = dictionary.value(QStringLiteral("uniqueID")).toString();
    pane.name = dictionary.value(QStringLiteral("name")).toString();
    pane.buildNumber = dictionary.value(QStringLiteral("buildNumber")).toLongLong();
    const QVariant state = dictionary.value(QStringLiteral("state"));
    if (state.typeId() == QMetaType::QVariantMap) {
        // A container: its child panes, each under its own identifier.
        const QVariantMap children = state.toMap();
        // The map runs in key order, so the child panes come out sorted by identifier, whatever
        // their order in the file.
        for (auto child = children.cbegin(); child != children.cend(); ++child) {
            const std::optional<QByteArray> archive = archiveFromText(child.value());
            if (archive && isSettingsIdentifier(child.key())) {
                // The copy hands the container's build number on to the child; the unique ID and
                // name are the container's own and are cleared.
                SettingsPaneExport childPane = pane;
                childPane.identifier = child.key();
                childPane.uniqueID.clear();
                childPane.name.clear();
                childPane.archive = *archive;
                panes.append(childPane);
            }
        }
        return;
    }
    // The presence of the "state" key decides, not its value: a dictionary with a null "state" is
    // skipped, even if it also has "data".
    const bool isRecord = !dictionary.contains(QStringLiteral("state"));
    const std::optional<QByteArray> archive = archiveFromText(isRecord ? dictionary.value(QStringLiteral("data")) : state);
    if (!archive) {
        return;
    }
    pane.archive = *archive;
    pane.isRecord = isRecord;
    panes.append(pane);
}

}  // namespace

QList<SettingsPaneExport> SettingsPaneExport::settingsPanesFromJSONObject(const QVariant& jsonObject)
{
    QList<SettingsPaneExport> panes;
    appendPanes(jsonObject, panes, 0);
    return panes;
}
