#pragma once

#include <QString>

// One entry of the template chooser's list: a template file, or the blank workspace.
class TovraTemplatePath {
public:
    bool isDefaultPath() const { return m_isDefaultPath; }
    void setIsDefaultPath(bool value) { m_isDefaultPath = value; }
    QString path() const { return m_path; }
    // A null path is ignored.
    void setPath(const QString& path);

    bool isBlankWorkspace() const { return m_path.isEmpty(); }
    bool isValid() const;
    QString displayName() const;
    QString toolTipString() const;
    // The name of the image shown for the entry.
    QString docImage() const;
    // Blank first, then by display name, case-insensitively in the user's locale.
    int compare(const TovraTemplatePath& other) const;

private:
    bool m_isDefaultPath = false;
    QString m_path = QString(QLatin1String(""));
};
