/*
 * Derives what a template list entry shows, and where it sorts, from a stored path and a default
 * flag. An empty path means the blank workspace, whose fixed name and image take precedence over
 * anything read from the path.
 */
#include "app/TovraTemplatePath.h"

#include "app/WorkspaceFileFormat.h"

#include <QFileInfo>

void TovraTemplatePath::setPath(const QString& path)
{
    // An empty but non-null path is accepted and turns the entry into the blank workspace.
    if (!path.isNull()) {
        m_path = path;
    }
}

bool TovraTemplatePath::isValid() const
{
    // A default entry counts as valid whatever its extension, though docImage can still answer
    // "unsupported" for it.
    if (m_isDefaultPath || isBlankWorkspace()) {
        return true;
    }
    const QString extension = QFileInfo(m_path).suffix();
    return extension == WorkspaceFileFormat::templateExtension || extension == WorkspaceFileFormat::previousTemplateExtension;
}

QString TovraTemplatePath::displayName() const
{
    // Only the last suffix is dropped: "a.b.c" shows as "a.b".
    QString name = isBlankWorkspace() ? QStringLiteral("Blank") : QFileInfo(m_path).completeBaseName();
    if (name.isEmpty()) {
        name = QStringLiteral("(no name)");
    }
    return m_isDefaultPath ? name + QStringLiteral(" (default)") : name;
}

QString TovraTemplatePath::toolTipString() const
{
    const QString fileName = QFileInfo(m_path).fileName();
    const QString tip = isValid() ? fileName : QStringLiteral("%1: Unsupported filetype").arg(fileName);
    return m_isDefaultPath ? tip + QStringLiteral(" (default)") : tip;
}

QString TovraTemplatePath::docImage() const
{
    if (isBlankWorkspace()) {
        return QStringLiteral("AppIcon");
    }
    const QString extension = QFileInfo(m_path).suffix();
    if (extension == WorkspaceFileFormat::templateExtension) {
        return QStringLiteral("workspace_template");
    }
    if (extension == WorkspaceFileFormat::previousTemplateExtension) {
        return QStringLiteral("v4_workspace");
    }
    return QStringLiteral("unsupported");
}

int TovraTemplatePath::compare(const TovraTemplatePath& other) const
{
    if (isBlankWorkspace() != other.isBlankWorkspace()) {
        return isBlankWorkspace() ? -1 : 1;
    }
    // The " (default)" ending takes part in the comparison, and zero means equal names, not equal
    // paths.
    return QString::localeAwareCompare(displayName().toLower(), other.displayName().toLower());
}
