#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class OrvAlias;

// What the path control shows for a file reference, decided afresh on every refresh; the
// headless half of TovraPathControlView.
struct TovraPathControlState {
    enum Kind { NoFile, File, MissingFile };

    Kind kind = NoFile;
    QUrl url;                  // the file shown (File only)
    bool loadButtonVisible = false;
    bool loadButtonEnabled = false;
    bool helpLabelVisible = true;
    QString helpText;          // also the help label's tool tip
    bool clearButtonEnabled = false;

    struct Inputs {
        std::shared_ptr<OrvAlias> alias;
        bool enabled = true;
        bool useLoadButton = false;
        bool isRemote = false;
        bool hasFileTypes = false;
        QString delegateHelpText;  // the owner's text for the no-file state
    };
    static TovraPathControlState describe(const Inputs& inputs);

    // Whether a file may be chosen or dropped: its extension (lowercased) names a MIME type
    // that is or inherits one of fileTypes (MIME type names). No extension, no known type
    // or no file types refuse.
    static bool shouldAcceptFileURL(const QUrl& url, const QStringList& fileTypes);
};
