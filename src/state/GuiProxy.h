#pragma once

#include "state/StateSource.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

// The user-interface state of one machine's windows on a workspace, kept in the "gui"
// collection so that collaborators see each other's selection, expanded groups and
// inspected cues, and so that a client learns from the primary machine the state tags
// of the last save. A plain holder of values: the window controller fills it.
//
// Every key is transient: GUI changes make no undo step, stay out of the transaction
// log and leave the state tag alone. Fields may be read and written from any thread.
class GuiProxy : public StateSource {
public:
    // Inspector key → (cue unique ID → pane ID).
    using InspectedCues = QMap<QString, QMap<QString, QString>>;

    GuiProxy();

    // A new proxy with each field set from the entry of the same name; an absent entry,
    // or one of the wrong kind, leaves the field empty.
    static std::shared_ptr<GuiProxy> initWithStateDictionary(const QVariantMap& state);
    // Lets collections re-create proxies from stored state. Done by every constructor;
    // callable again at no cost.
    static void registerStateClass();

    static QString className() { return QStringLiteral("GuiProxy"); }
    static QString collectionName() { return QStringLiteral("gui"); }

    // --- State source ----------------------------------------------------------------
    QString stateClassName() const override { return className(); }
    QString uniqueID() const override;
    QString stateCollectionName() const override { return collectionName(); }
    QStringList stateKeys() const override;
    QSet<QString> transientStateKeys() const override;
    QString canonicalStateKeyForKey(const QString& key) const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;
    // Sets are given as sorted lists, maps as dictionaries.
    QVariant copyOfValueForStateKey(const QString& key) const override;
    void setValueForStateKey(const QVariant& value, const QString& key) override;

    // --- Inspectors ------------------------------------------------------------------
    // Records which pane the inspector shows for the cues; a null pane ID removes the
    // inspector's entry. The inspector is used only as an identity.
    void inspector(const void* inspector, const QString& paneID, const QList<const StateSource*>& cues);
    // The distinct pane IDs under which any inspector shows the cue, in no order.
    QStringList paneIDsForCue(const StateSource& cue) const;

    QString description() const;

    // --- Fields ----------------------------------------------------------------------
    bool isPrimaryProxy() const;
    void setIsPrimaryProxy(bool primary);
    void setUniqueID(const QString& uniqueID);
    QString clientID() const;
    void setClientID(const QString& clientID);
    QSet<QString> selectedCueIDs() const;
    void setSelectedCueIDs(const QSet<QString>& ids);
    QSet<QString> expandedCueIDs() const;
    void setExpandedCueIDs(const QSet<QString>& ids);
    // Collection name → state tag.
    QMap<QString, QString> savedStateTags() const;
    void setSavedStateTags(const QMap<QString, QString>& tags);
    InspectedCues inspectedCuesByPane() const;
    void setInspectedCuesByPane(const InspectedCues& inspected);

private:
    mutable std::mutex m_mutex;
    bool m_isPrimaryProxy = false;
    QString m_uniqueID = QStringLiteral("");
    QString m_clientID = QStringLiteral("");
    QSet<QString> m_selectedCueIDs;
    QSet<QString> m_expandedCueIDs;
    QMap<QString, QString> m_savedStateTags;
    InspectedCues m_inspectedCuesByPane;
};

using GuiProxyPtr = std::shared_ptr<GuiProxy>;
