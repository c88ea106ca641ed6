/*
 * Turns a list of pasteboard objects into one JSON file, for a drag or for a direct save.
 * initWithItems accepts only items that share a file type and at least one pasteboard type;
 * mimeData then wraps the provider in drag data. When a drop target asks for the URL, retrieveData
 * consults the delegate, takes a name made from the template and calls writeToFileURL with
 * overwriting on. It learns the outcome through the completion, which therefore has to be called
 * before writeToFileURL returns.
 */
#include "ui/kit/OrvFilePromiseProvider.h"

#include "log/TLog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeData>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

QString extensionOf(const QString& fileName)
{
    // The last dot decides: "a.b.json" gives "json", and a name without a dot gives an empty
    // extension.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QString baseNameOf(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

bool writeAtomically(const QString& path, const QByteArray& data, QString* failure)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure part way
    // leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *failure = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

// The drag data: the promised file by URL, written when a drop target asks for it, and the
// dictionary forms under the dictionary type.
class OrvFilePromiseMimeData : public QMimeData {
public:
    explicit OrvFilePromiseMimeData(std::shared_ptr<OrvFilePromiseProvider> provider) : m_provider(std::move(provider)) {}

    QStringList formats() const override
    {
        QStringList types{QStringLiteral("text/uri-list")};
        types.append(m_provider->pasteboardTypes());
        return types;
    }

    // No data is stored in the base class, so the answer has to come from formats().
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (m_provider->pasteboardTypes().contains(type)) {
            return QJsonDocument::fromVariant(OrvFilePromiseProvider::pasteboardPropertyListForItems(m_provider->items(), type))
                .toJson(QJsonDocument::Compact);
        }
        if (type != QLatin1String("text/uri-list")) {
            return {};
        }
        // A target may ask several times during one drag; later requests get the URL of the file
        // already written.
        if (!m_written.isEmpty()) {
            return QVariantList{m_written};
        }
        // A refusal isn't remembered, so the delegate is asked again at the next request.
        if (m_provider->m_dataDelegate != nullptr && !m_provider->m_dataDelegate->shouldProvideDataForType(type)) {
            return {};
        }
        const QString folder = OrvFilePromiseProvider::dragOutFolder();
        if (folder.isEmpty()) {
            return {};
        }
        const QUrl target = QUrl::fromLocalFile(QDir(folder).filePath(m_provider->fileNameToWrite()));
        bool ok = true;
        // The lambda may capture ok by reference because it runs before this call returns.
        // Overwriting replaces a file left by an earlier drag under the same name, where the other
        // mode would open a dialog in the middle of a drop.
        m_provider->writeToFileURL(target, true, [&ok](const std::optional<OrvError>& error) { ok = !error; });
        if (!ok) {
            return {};
        }
        m_written = target;
        return QVariantList{target};
    }

private:
    std::shared_ptr<OrvFilePromiseProvider> m_provider;
    mutable QUrl m_written;
};

std::shared_ptr<OrvFilePromiseProvider> OrvFilePromiseProvider::initWithItems(const std::vector<OrvPasteboardObjectPtr>& items)
{
    if (items.empty()) {
        return nullptr;
    }
    const QString fileType = fileUTIForItems(items);
    const QStringList types = pasteboardTypesForItems(items);
    if (fileType.isEmpty() || types.isEmpty()) {
        return nullptr;
    }
    // The private constructor rules out make_shared. The object must be owned by a shared pointer,
    // as mimeData calls shared_from_this.
    std::shared_ptr<OrvFilePromiseProvider> provider(new OrvFilePromiseProvider());
    provider->m_items = items;
    provider->m_fileType = fileType;
    provider->m_pasteboardTypes = types;
    return provider;
}

QString OrvFilePromiseProvider::fileUTIForItems(const std::vector<OrvPasteboardObjectPtr>& items)
{
    QString common;
    for (const OrvPasteboardObjectPtr& item : items) {
        if (!item) {
            continue;
        }
        const QString type = item->fileUTI();
        if (common.isEmpty()) {
            common = type;
        } else if (type != common) {
            return QString();
        }
    }
    return common;
}

QStringList OrvFilePromiseProvider::pasteboardTypesForItems(const std::vector<OrvPasteboardObjectPtr>& items)
{
    if (items.empty() || !items.front()) {
        return {};
    }
    // Keeps the types that every item offers, in the first item's order: {A, B, C} and {C, B}
    // leave {B, C}. A null item offers none and so empties the list, which makes initWithItems
    // return null.
    QStringList common = items.front()->pasteboardTypes();
    for (const OrvPasteboardObjectPtr& item : items) {
        const QStringList types = item ? item->pasteboardTypes() : QStringList();
        common.erase(std::remove_if(common.begin(), common.end(), [&](const QString& type) { return !types.contains(type); }),
                     common.end());
    }
    return common;
}

QVariantList OrvFilePromiseProvider::pasteboardPropertyListForItems(const std::vector<OrvPasteboardObjectPtr>& items,
                                                                    const QString& type)
{
    QVariantList list;
    for (const OrvPasteboardObjectPtr& item : items) {
        const QVariant plist = item ? item->pasteboardPropertyListForType(type) : QVariant();
        if (plist.isValid()) {
            list.append(plist);
        }
    }
    return list;
}

QString OrvFilePromiseProvider::fileNameTemplate() const
{
    // The caller gets a copy made under the lock, so a setter on another thread can't change the
    // text while it is read.
    const std::lock_guard<std::mutex> lock(m_templateMutex);
    return m_fileNameTemplate;
}

void OrvFilePromiseProvider::setFileNameTemplate(const QString& fileNameTemplate)
{
    const std::lock_guard<std::mutex> lock(m_templateMutex);
    m_fileNameTemplate = fileNameTemplate;
}

QString OrvFilePromiseProvider::fileNameToWrite() const
{
    QString name;
    QString extension;
    QString itemsText;
    const std::size_t n = m_items.size();
    if (n > 0 && m_items.front()) {
        const QString first = m_items.front()->fileName();
        name = baseNameOf(first);
        extension = extensionOf(first);
        itemsText = QStringLiteral("%1 %2.%3").arg(n).arg(n == 1 ? QStringLiteral("Item") : QStringLiteral("Items"), extension);
    }
    QString result = fileNameTemplate();
    result.replace(QStringLiteral("{name}"), name);
    result.replace(QStringLiteral("{items}"), itemsText);
    // For three items of which the first is "Fade.json", this gives "3 Items.json"; for that item
    // alone it gives "Fade".
    result.replace(QStringLiteral("{nameOrItems}"), n == 1 ? name : itemsText);
    // Here "Fade" has no extension yet and becomes "Fade.json", while "3 Items.json" already
    // matches and stays.
    if (!extension.isEmpty() && extensionOf(result) != extension) {
        result = baseNameOf(result) + QLatin1Char('.') + extension;
    }
    // A name is never a path: a slash from a template or a setting's name would write
    // somewhere else.
    result.replace(QLatin1Char('/'), QLatin1Char('-'));
    return result;
}

QByteArray OrvFilePromiseProvider::fileData() const
{
    // QJsonObject keeps its keys sorted, so every object's keys come out in order.
    return QJsonDocument::fromVariant(pasteboardPropertyListForItems(m_items, OrvPasteboardObject::dictionaryPasteboardType()))
        .toJson(QJsonDocument::Indented);
}

void OrvFilePromiseProvider::writeToFileURL(const QUrl& url, bool overwriteExisting, const Completion& completion,
                                            QWidget* dialogParent)
{
    // Taken once, up front: the save dialog below writes these bytes later, whatever has become of
    // the items by then.
    const QByteArray data = fileData();
    const QString path = url.toLocalFile();
    std::optional<OrvError> error;
    QString failure;
    if (data.isEmpty() || path.isEmpty()) {
        failure = QStringLiteral("Nothing to write to %1").arg(url.toString());
    } else if (overwriteExisting) {
        // The result needs no check here, as a filled failure text is what marks an error further
        // down.
        writeAtomically(path, data, &failure);
    } else if (QFileInfo::exists(path)) {
        // A name conflict: the user decides in a save dialog, the drop itself succeeded.
        auto* dialog = new QFileDialog(dialogParent);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Save As:"));
        dialog->setDirectory(QFileInfo(path).path());
        dialog->selectFile(QFileInfo(path).fileName());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Runs after this function has returned, hence the copy of the data. The completion has
        // been called by then, so a failure here reaches only the log.
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [data](const QString& chosen) {
            QString reason;
            if (!chosen.isEmpty() && !writeAtomically(chosen, data, &reason)) {
                TLog::error(QStringLiteral("Error writing file promise data: %1").arg(reason));
            }
        });
        dialog->open();
    } else {
        QFile file(path);
        // NewOnly makes the open fail if the file has appeared since the check above, so that it
        // isn't overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(data) != data.size()) {
            failure = file.errorString();
        }
    }
    if (!failure.isEmpty()) {
        TLog::error(QStringLiteral("Error writing file promise data: %1").arg(failure));
        error = OrvError(QStringLiteral("TovraErrorDomain"), 0, failure);
    }
    if (completion) {
        completion(error);
    }
}

QMimeData* OrvFilePromiseProvider::mimeData()
{
    // A new object without a parent: it is the caller's to delete until something such as a QDrag
    // takes it over.
    return new OrvFilePromiseMimeData(shared_from_this());
}

QString OrvFilePromiseProvider::dragOutFolder()
{
    // Kept until the program ends: a file manager may copy the file after the drag is over.
    static QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("tovra-drag-out-XXXXXX")));
    // An empty result makes retrieveData offer no file. QTemporaryDir removes the folder and its
    // contents when the static object is destroyed.
    return folder.isValid() ? folder.path() : QString();
}
