/*
 * Maps file extensions to document types, and archives a dictionary so that its root keys stand in
 * a chosen order. The ordering works on the finished binary archive: it is parsed into a plist
 * tree, the root's two parallel reference arrays are rebuilt, and the tree is written out again.
 * The archived objects stay where they are, so the references to them remain valid.
 */
#include "app/WorkspaceFileFormat.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvPlistNodes.h"
#include "core/OrvSettingsRecord.h"

#include <QFileInfo>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace WorkspaceFileFormat {

QString workspaceType() { return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".tovra.5.workspace"); }
QString backupType() { return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".tovra.5.backup-workspace"); }
QString previousWorkspaceType() { return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".tovra.4.workspace"); }

QString typeForPath(const QString& path)
{
    // Only the text after the last dot counts, in lower case: "Show.v2.TOVRA5" gives "tovra5".
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == workspaceExtension) {
        return workspaceType();
    }
    if (extension == backupExtension) {
        // Backups and templates get plain type names, not identifiers; isBackupType accepts both
        // forms for a backup.
        return backupTypeName;
    }
    if (extension == templateExtension || extension == previousTemplateExtension) {
        return templateTypeName;
    }
    if (extension == previousWorkspaceExtension) {
        return previousWorkspaceType();
    }
    return {};
}

bool isNativeType(const QString& type)
{
    // Workspaces of this and the previous major version count as native; backups and templates do
    // not.
    return type == workspaceType() || type == previousWorkspaceType();
}

bool isBackupType(const QString& type)
{
    return type == backupType() || type == backupTypeName;
}

const QStringList& outerKeyOrder()
{
    static const QStringList order = {buildNumberKey,        shortVersionStringKey, uniqueIDKey,   highlightRelatedCuesKey,
                                      workspaceNameKey,      totalCuesKey,          selectedCueListIDKey, requireMinimumVersionKey,
                                      cueListsKey,           controllerKey,         settingsKey};
    return order;
}

namespace {

// Frees the whole parsed tree on every return path; the nodes taken from it are borrowed and must
// not be freed one by one.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

std::optional<std::uint64_t> uidValue(plist_t node)
{
    // Anything but a UID node gives no value, so a malformed archive is not read as a reference to
    // object 0.
    if (node == nullptr || plist_get_node_type(node) != PLIST_UID) {
        return std::nullopt;
    }
    uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

}  // namespace

QByteArray archivedDictionaryInKeyOrder(const QVariantMap& dictionary, const QStringList& order)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(dictionary, &ok);
    if (!ok) {
        return {};
    }
    // The archiver writes a dictionary's keys sorted; readers that show the keys as they
    // stand (and the outer format) expect the order they were set in, so the root
    // dictionary's key and value references are put in that order afterwards.
    plist_t parsed = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &parsed);
    PlistHolder root(parsed);
    if (!parsed) {
        return {};
    }
    plist_t top = plist_dict_get_item(parsed, "$top");
    plist_t objects = plist_dict_get_item(parsed, "$objects");
    // The root entry under "$top" is not the dictionary itself but its index into "$objects".
    const std::optional<std::uint64_t> rootUid = uidValue(top ? plist_dict_get_item(top, "root") : nullptr);
    if (!objects || !rootUid) {
        return {};
    }
    const std::vector<plist_t> items = orvPlistArrayItems(objects);
    // The index comes from the data, so it is checked before it is used on the vector.
    if (*rootUid >= items.size()) {
        return {};
    }
    plist_t rootDict = items[*rootUid];
    plist_t keys = plist_dict_get_item(rootDict, "NS.keys");
    plist_t values = plist_dict_get_item(rootDict, "NS.objects");
    if (!keys || !values) {
        return {};
    }
    const std::vector<plist_t> keyItems = orvPlistArrayItems(keys);
    const std::vector<plist_t> valueItems = orvPlistArrayItems(values);
    // Keys and values are paired by position, so arrays of different lengths cannot be matched up.
    if (keyItems.size() != valueItems.size()) {
        return {};
    }
    struct Entry {
        QString key;
        std::uint64_t keyUid;
        std::uint64_t valueUid;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < keyItems.size(); ++i) {
        const std::optional<std::uint64_t> keyUid = uidValue(keyItems[i]);
        const std::optional<std::uint64_t> valueUid = uidValue(valueItems[i]);
        if (!keyUid || !valueUid || *keyUid >= items.size()) {
            return {};
        }
        // The entry copies the reference numbers, so it does not depend on the old arrays, which
        // are replaced below.
        entries.push_back({orvPlistString(items[*keyUid]), *keyUid, *valueUid});
    }
    std::vector<Entry> ordered;
    // With the order b, a and archived keys a, b, z, this pass gives b, a and the next one adds z.
    // Names in the order that the dictionary lacks add nothing.
    for (const QString& key : order) {
        for (const Entry& entry : entries) {
            if (entry.key == key) {
                ordered.push_back(entry);
            }
        }
    }
    for (const Entry& entry : entries) {
        if (!order.contains(entry.key)) {
            ordered.push_back(entry);
        }
    }
    plist_t newKeys = plist_new_array();
    plist_t newValues = plist_new_array();
    for (const Entry& entry : ordered) {
        // Each key and its value are appended in the same step, which keeps the two arrays
        // parallel. The arrays take ownership of the new nodes.
        plist_array_append_item(newKeys, plist_new_uid(entry.keyUid));
        plist_array_append_item(newValues, plist_new_uid(entry.valueUid));
    }
    plist_dict_set_item(rootDict, "NS.keys", newKeys);
    plist_dict_set_item(rootDict, "NS.objects", newValues);

    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(parsed, &bytes, &length);
    // QByteArray copies the bytes here, so the library's buffer can be freed straight afterwards.
    QByteArray result(bytes, static_cast<qsizetype>(length));
    std::free(bytes);
    return result;
}

}  // namespace WorkspaceFileFormat
