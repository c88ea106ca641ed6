#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

// One settings pane (or settings record) read from a settings export file: its class's
// settings identifier, its unique ID and name, and its archived state, still archived.
// The pane classes of the settings window decode it when the user imports it.
struct SettingsPaneExport {
    QString identifier;
    QString uniqueID;
    QString name;
    std::int64_t buildNumber = 0;
    // The keyed archive of the pane's state ("state") or of the record ("data").
    QByteArray archive;
    bool isRecord = false;

    // The panes and records of an export file's JSON: a lone dictionary counts as a list
    // of one, nested lists are flattened, and a container (its "state" a dictionary of
    // child identifiers to archived states) stands for its child panes. Dictionaries
    // that are not this application's settings, or whose archive is not Base64 text,
    // are left out. Empty when the object holds no settings.
    static QList<SettingsPaneExport> settingsPanesFromJSONObject(const QVariant& jsonObject);
};
