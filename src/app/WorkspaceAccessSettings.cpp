/*
 * Connects the access and audio cue settings panes to their state collections, and migrates older
 * settings maps. A loaded workspace registers its pane state, turns on undo and then subscribes
 * the panes. A remote copy subscribes first and takes its values straight from the collection it
 * is given. Both routes share the subscriber list, so whichever runs first settles whether the
 * workspace registers its own values.
 */
#include "app/Workspace.h"

#include "audio/patch/AudioCueSettingsController.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateController.h"

namespace {

// Hands one pane the transactions of its collection.
class SettingsPaneSubscriber : public StateChangeSubscriber {
public:
    using Handler = std::function<void(StateCollection*, const StateTransactionPtr&)>;
    SettingsPaneSubscriber(QString name, Handler handler) : m_name(std::move(name)), m_handler(std::move(handler)) {}
    QString name() const override { return m_name; }
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override { m_handler(collection, transaction); }

private:
    QString m_name;
    Handler m_handler;
};

}  // namespace

void Workspace::subscribeSettingsPanes()
{
    // A filled list means the panes are already subscribed. Without this check, each later remote
    // replacement would subscribe them again and handle every transaction twice.
    if (!m_settingsPaneSubscribers.empty()) {
        return;
    }
    const std::pair<QString, SettingsPaneSubscriber::Handler> panes[] = {
        {OSCAccessSettings::stateCollectionName(),
         [this](StateCollection* collection, const StateTransactionPtr& transaction) { m_oscAccessSettings.handleCollection(collection, transaction); }},
        {CollaborationAccessSettings::stateCollectionName(),
         [this](StateCollection* collection, const StateTransactionPtr& transaction) {
             m_collaborationAccessSettings.handleCollection(collection, transaction);
         }},
        {AudioOutputPatch::collectionName(),
         [this](StateCollection* collection, const StateTransactionPtr& transaction) { m_audioCueSettings->handleCollection(collection, transaction); }},
    };
    for (const auto& pane : panes) {
        const QString& collectionName = pane.first;
        // The handlers capture the workspace by raw pointer, so none may be called after it is
        // destroyed.
        auto subscriber = std::make_shared<SettingsPaneSubscriber>(
            collectionName, [this, handle = pane.second](StateCollection* collection, const StateTransactionPtr& transaction) {
                // Cleared before the pane handles the transaction, so code reached from the
                // handler already sees the settings as changed.
                m_settingsArePristine = false;
                handle(collection, transaction);
            });
        m_stateController->subscribe(subscriber, collectionName);
        m_settingsPaneSubscribers.push_back(std::move(subscriber));
    }
}

void Workspace::settingsPanesDidFinishLoading()
{
    // Subscribers that exist here came from an earlier finish or from a remote replacement.
    // Returning keeps a remote copy from registering its own values.
    if (!m_settingsPaneSubscribers.empty()) {
        return;
    }
    // Registered before undo is on, so the values the workspace opened with are no step.
    m_oscAccessSettings.registerState();
    m_collaborationAccessSettings.registerState();
    for (const QString& name : {OSCAccessSettings::stateCollectionName(), CollaborationAccessSettings::stateCollectionName(),
                                AudioOutputPatch::collectionName()}) {
        m_stateController->getOrCreateStateCollectionNamed(name);
        m_stateController->enableSingleUndoManagerForStateCollectionNamed(name);
    }
    // Subscribed last, so the registrations above run while no pane handler is attached by this
    // method.
    subscribeSettingsPanes();
}

void Workspace::replaceSettingsFromRemoteCollection(const StateCollectionPtr& collection)
{
    // The copy's own values never enter its collections: they would travel to the primary.
    subscribeSettingsPanes();
    // Each pane takes only a collection of its own name.
    m_oscAccessSettings.replaceSettingsFromRemoteCollection(collection);
    m_collaborationAccessSettings.replaceSettingsFromRemoteCollection(collection);
}

QVariantMap Workspace::migratedSettingsState(QVariantMap settings, std::int64_t fromBuildNumber) const
{
    const QString networkAccess = QStringLiteral("Network Access");
    // An old map with only the shared entry gets its value under both newer keys. A key that is
    // already present keeps its own value, so migrating twice does not overwrite newer settings.
    if (settings.contains(networkAccess)) {
        for (const QString& key : {CollaborationAccessSettings::keyForState(), OSCAccessSettings::keyForState()}) {
            if (!settings.contains(key)) {
                settings.insert(key, settings.value(networkAccess));
            }
        }
    }
    // Run while the file's settings are still unread, so the pane starts from its defaults.
    const QVariantMap migrated = m_oscAccessSettings.migratedSettingsState(settings, fromBuildNumber);
    // Migrated values win over entries with the same key; entries the pane does not return stay as
    // they were.
    for (auto it = migrated.cbegin(); it != migrated.cend(); ++it) {
        settings.insert(it.key(), it.value());
    }
    return settings;
}
