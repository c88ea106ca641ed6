/*
 * Decides what a path control shows and which files it takes, without touching any widget.
 * describe() turns the inputs into one of three kinds: a file whose alias gives a URL, a missing
 * file known only by its last path, or no file.
 */
#include "ui/kit/controls/TovraPathControlState.h"

#include "core/OrvAlias.h"

#include <QFileInfo>
#include <QMimeDatabase>

TovraPathControlState TovraPathControlState::describe(const Inputs& inputs)
{
    TovraPathControlState state;
    const QUrl url = inputs.alias ? inputs.alias->url() : QUrl();
    // Set before the early return because it holds for all kinds: a missing file can still be
    // cleared, as its alias is there.
    state.clearButtonEnabled = inputs.enabled && inputs.alias != nullptr;
    if (!url.isEmpty()) {
        state.kind = File;
        state.url = url;
        state.loadButtonVisible = false;
        state.helpLabelVisible = false;
        return state;
    }
    const QString lastKnown = inputs.alias ? inputs.alias->lastKnownFullPath() : QString();
    state.loadButtonVisible = inputs.useLoadButton;
    state.loadButtonEnabled = inputs.enabled && inputs.hasFileTypes;
    state.helpLabelVisible = true;
    if (!lastKnown.isEmpty()) {
        state.kind = MissingFile;
        state.helpText = inputs.isRemote ? lastKnown : lastKnown + QStringLiteral(" (missing)");
    } else {
        state.kind = NoFile;
        state.helpText = inputs.delegateHelpText;
    }
    return state;
}

bool TovraPathControlState::shouldAcceptFileURL(const QUrl& url, const QStringList& fileTypes)
{
    if (fileTypes.isEmpty() || !url.isLocalFile()) {
        return false;
    }
    const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
    if (extension.isEmpty()) {
        return false;
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return false;
    }
    for (const QString& allowed : fileTypes) {
        // "image/*" stands for a whole kind of file, as the platform's image type does.
        if (allowed.endsWith(QLatin1String("/*")) ? type.name().startsWith(allowed.chopped(1)) : type.inherits(allowed)) {
            return true;
        }
    }
    return false;
}
