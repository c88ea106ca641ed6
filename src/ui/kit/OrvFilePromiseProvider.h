#pragma once

#include "core/OrvError.h"
#include "core/OrvPasteboardObject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QMimeData;
class QWidget;

// Asked before a drop writes the file: whether it may be written now.
class OrvFilePromiseProviderDataDelegate {
public:
    virtual ~OrvFilePromiseProviderDataDelegate() = default;
    virtual bool shouldProvideDataForType(const QString& type) = 0;
};

// Drags selected settings objects out of a list as one JSON file (an array of their
// dictionary forms, keys sorted), and writes that file straight to a chosen place for the
// settings export. The file name comes from a template with "{name}", "{items}" and
// "{nameOrItems}".
//
// A drag offers the file by URL ("text/uri-list") and the dictionary forms under the
// dictionary type; the file is written only when a drop target asks for it, into a folder
// of the process's own, so nothing is written for a drag that ends nowhere.
class OrvFilePromiseProvider : public std::enable_shared_from_this<OrvFilePromiseProvider> {
public:
    // Null for no items, or for items with no common file type or pasteboard type.
    static std::shared_ptr<OrvFilePromiseProvider> initWithItems(const std::vector<OrvPasteboardObjectPtr>& items);

    static QString fileUTIForItems(const std::vector<OrvPasteboardObjectPtr>& items);
    static QStringList pasteboardTypesForItems(const std::vector<OrvPasteboardObjectPtr>& items);
    // The array written for a type: each item's property list for it, items without one
    // left out.
    static QVariantList pasteboardPropertyListForItems(const std::vector<OrvPasteboardObjectPtr>& items,
                                                       const QString& type);

    const std::vector<OrvPasteboardObjectPtr>& items() const { return m_items; }
    QStringList pasteboardTypes() const { return m_pasteboardTypes; }
    QString fileType() const { return m_fileType; }
    QString fileNameTemplate() const;
    void setFileNameTemplate(const QString& fileNameTemplate);
    // Not owned; held as a plain pointer its owner clears.
    void setDataDelegate(OrvFilePromiseProviderDataDelegate* delegate) { m_dataDelegate = delegate; }
    QString fileNameToWrite() const;

    // The JSON text of the file.
    QByteArray fileData() const;

    using Completion = std::function<void(const std::optional<OrvError>& error)>;
    // Writes the file. Overwriting: atomically, replacing a file there. Not overwriting:
    // an existing file is a name conflict, not an error: a "Save As:" dialog opens in its
    // folder with the name proposed (without blocking), and the completion reports success.
    // Errors are logged and reported. The completion is called before returning.
    void writeToFileURL(const QUrl& url, bool overwriteExisting, const Completion& completion, QWidget* dialogParent = nullptr);

    // The drag's data; it keeps the provider alive.
    QMimeData* mimeData();

    // Where a drop asks the file to be written; replaceable for tests.
    static QString dragOutFolder();

private:
    OrvFilePromiseProvider() = default;

    std::vector<OrvPasteboardObjectPtr> m_items;
    QStringList m_pasteboardTypes;
    QString m_fileType;
    mutable std::mutex m_templateMutex;
    QString m_fileNameTemplate;
    OrvFilePromiseProviderDataDelegate* m_dataDelegate = nullptr;

    friend class OrvFilePromiseMimeData;
};
