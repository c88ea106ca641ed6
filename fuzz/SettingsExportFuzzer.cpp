// Settings export files are handed to the application from anywhere. Whatever the JSON
// holds, reading its panes ends with a list (perhaps empty) of panes whose archives are
// decoded bytes, never with a crash or a runaway recursion.
#include "app/SettingsPaneExport.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    if (json.isNull()) {
        return 0;
    }
    for (const SettingsPaneExport& pane : SettingsPaneExport::settingsPanesFromJSONObject(json.toVariant())) {
        if (pane.identifier.isEmpty() || pane.archive.isEmpty()) {
            __builtin_trap();
        }
    }
    return 0;
}
