#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

// A folder of preset files on disk: its items are the preset files in it (LV2 state
// text, extension "ttl") and the sub-folders that hold presets somewhere below. The
// editor window makes one group for the machine's folder and one for the user's, reads
// them again before it builds its presets menu, and shows them as menus.
class OrvEffectUserPresetGroup : public std::enable_shared_from_this<OrvEffectUserPresetGroup> {
public:
    static constexpr const char* presetExtension = "ttl";
    using Item = std::variant<QString, std::shared_ptr<OrvEffectUserPresetGroup>>;

    explicit OrvEffectUserPresetGroup(const QString& basePath) : m_path(basePath) {}
    static std::shared_ptr<OrvEffectUserPresetGroup> groupWithBasePath(const QString& basePath)
    {
        return std::make_shared<OrvEffectUserPresetGroup>(basePath);
    }

    // The folders an effect's presets live in: the machine's (read only, "System
    // Presets") and the user's ("User Presets"), on the XDG data paths, by the effect's
    // manufacturer and name.
    static QString systemPresetFolder(const QString& manufacturer, const QString& name);
    static QString userPresetFolder(const QString& manufacturer, const QString& name);

    QString path() const;
    void setPath(const QString& path);
    QString name() const;
    void setName(const QString& name);
    QList<Item> contents() const;
    void setContents(const QList<Item>& contents);

    // Reads the folder tree below the path again. A folder reached twice (through a link
    // back up the tree, or two links to one folder) is read the first time only, so a
    // link loop ends the walk.
    void refresh();
    bool hasItems() const;
    qsizetype numberOfItems() const;
    // None past the end.
    std::optional<Item> itemAtIndex(qsizetype index) const;

    struct MenuItem {
        QString title;
        bool hasAction = false;
        QString presetPath;                                 // a preset file's item
        std::shared_ptr<OrvEffectUserPresetGroup> group;    // a folder's item
        int indentation = 0;
        QList<MenuItem> submenu;
    };
    // The presets to load: files as items, folders as sub-menus; "<none>" when empty.
    // Only the top-level items carry the action.
    QList<MenuItem> menuWithAction() const;
    void addItemsToMenu(QList<MenuItem>& menu) const;
    // The folders to save into, indented by depth; no files.
    void addGroupsToMenu(QList<MenuItem>& menu, int indentation = 0) const;

private:
    void refresh(QSet<QString>& visited);

    mutable std::mutex m_mutex;
    QString m_path;
    QString m_name;
    QList<Item> m_contents;
};
