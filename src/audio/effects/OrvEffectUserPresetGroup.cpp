/*
 * Reads a preset folder tree into nested groups and turns those groups into menu entries.
 * Refreshing walks the disk once, hands one set of visited folders down through the recursion, and
 * keeps only sub-folders that hold a preset at some depth. The menu builders and item queries work
 * purely on what the last refresh stored, so a refresh has to come first. Path, name and contents
 * share one non-recursive mutex, held just for a copy in or out, which lets the recursion and the
 * calls between methods run unlocked.
 */
#include "audio/effects/OrvEffectUserPresetGroup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString presetsBelow(const QString& dataFolder, const QString& manufacturer, const QString& name)
{
    return QStringLiteral("%1/tovra/presets/%2/%3").arg(dataFolder, manufacturer, name);
}

}  // namespace

// Takes the first data location that is not the user's own, without checking that it exists. With
// the locations ~/.local/share, /usr/local/share and /usr/share, the answer lies below
// /usr/local/share; /usr/share is the fallback when the user's folder is the only one listed.
QString OrvEffectUserPresetGroup::systemPresetFolder(const QString& manufacturer, const QString& name)
{
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (folder != user) {
            return presetsBelow(folder, manufacturer, name);
        }
    }
    return presetsBelow(QStringLiteral("/usr/share"), manufacturer, name);
}

QString OrvEffectUserPresetGroup::userPresetFolder(const QString& manufacturer, const QString& name)
{
    return presetsBelow(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), manufacturer, name);
}

QString OrvEffectUserPresetGroup::path() const
{
    const std::lock_guard lock(m_mutex);
    return m_path;
}

void OrvEffectUserPresetGroup::setPath(const QString& path)
{
    const std::lock_guard lock(m_mutex);
    m_path = path;
}

QString OrvEffectUserPresetGroup::name() const
{
    const std::lock_guard lock(m_mutex);
    return m_name;
}

void OrvEffectUserPresetGroup::setName(const QString& name)
{
    const std::lock_guard lock(m_mutex);
    m_name = name;
}

QList<OrvEffectUserPresetGroup::Item> OrvEffectUserPresetGroup::contents() const
{
    const std::lock_guard lock(m_mutex);
    return m_contents;
}

void OrvEffectUserPresetGroup::setContents(const QList<Item>& contents)
{
    const std::lock_guard lock(m_mutex);
    m_contents = contents;
}

void OrvEffectUserPresetGroup::refresh()
{
    QSet<QString> visited;
    refresh(visited);
}

void OrvEffectUserPresetGroup::refresh(QSet<QString>& visited)
{
    // Emptied first, so a folder that is gone or was already visited ends up with no items instead
    // of its old ones. The canonical path is empty for a missing folder, and is the same for every
    // link to one folder.
    setContents({});
    const QString folder = path();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical)) {
        return;
    }
    visited.insert(canonical);
    QList<Item> items;
    const QDir dir(folder);
    // Unsorted: items keep the order in which the file system lists them.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries) {
        const QString full = dir.filePath(entry);
        if (QFileInfo(entry).suffix() == QLatin1String(presetExtension)) {
            items.append(full);
        } else if (QFileInfo::exists(full)) {
            // Plain files of other kinds come through here too. They list no entries, so their
            // group stays empty and is dropped below.
            auto group = groupWithBasePath(full);
            group->setName(entry);
            group->refresh(visited);
            if (group->hasItems()) {
                items.append(group);
            }
        }
    }
    // Stored in one step, so another thread sees either no items or the full list, never a
    // half-read one.
    setContents(items);
}

bool OrvEffectUserPresetGroup::hasItems() const
{
    const QList<Item> items = contents();
    if (items.isEmpty()) {
        return false;
    }
    // Looking at the last item is enough after a refresh, because a sub-group is kept only if it
    // has items itself.
    const Item& last = items.last();
    if (const auto* group = std::get_if<std::shared_ptr<OrvEffectUserPresetGroup>>(&last)) {
        return (*group)->hasItems();
    }
    return true;
}

qsizetype OrvEffectUserPresetGroup::numberOfItems() const
{
    return contents().size();
}

std::optional<OrvEffectUserPresetGroup::Item> OrvEffectUserPresetGroup::itemAtIndex(qsizetype index) const
{
    // Range check and access use the same copy, so a refresh in between cannot make the index
    // stale.
    const QList<Item> items = contents();
    if (index < 0 || index >= items.size()) {
        return std::nullopt;
    }
    return items[index];
}

QList<OrvEffectUserPresetGroup::MenuItem> OrvEffectUserPresetGroup::menuWithAction() const
{
    QList<MenuItem> menu;
    addItemsToMenu(menu);
    if (menu.isEmpty()) {
        menu.append(MenuItem{QStringLiteral("<none>"), false, {}, nullptr, 0, {}});
        return menu;
    }
    for (MenuItem& item : menu) {
        item.hasAction = true;
    }
    return menu;
}

void OrvEffectUserPresetGroup::addItemsToMenu(QList<MenuItem>& menu) const
{
    for (const Item& item : contents()) {
        if (const auto* file = std::get_if<QString>(&item)) {
            menu.append(MenuItem{*file, false, *file, nullptr, 0, {}});
        } else {
            const auto& group = std::get<std::shared_ptr<OrvEffectUserPresetGroup>>(item);
            MenuItem folder{group->name(), false, {}, group, 0, {}};
            group->addItemsToMenu(folder.submenu);
            menu.append(folder);
        }
    }
}

void OrvEffectUserPresetGroup::addGroupsToMenu(QList<MenuItem>& menu, int indentation) const
{
    // The group pointer is null unless a shared_ptr owns this object, hence groupWithBasePath.
    // Called with 0, this folder gets indentation 0, its sub-folders 1 and theirs 2, all in one
    // flat list.
    MenuItem self{name(), false, path(), std::const_pointer_cast<OrvEffectUserPresetGroup>(weak_from_this().lock()), indentation, {}};
    menu.append(self);
    for (const Item& item : contents()) {
        if (const auto* group = std::get_if<std::shared_ptr<OrvEffectUserPresetGroup>>(&item)) {
            (*group)->addGroupsToMenu(menu, indentation + 1);
        }
    }
}
