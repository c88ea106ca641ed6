#pragma once

#include <QString>

#include <memory>

class StateController;
class StateSource;

// What a settings pane does for the objects it owns, without its window: undoable edits
// through state transactions on the pane's collection. The pane's window and its
// controls come with the user interface; the model only needs this part of it.
// Main thread only.
class SettingsPaneController {
public:
    explicit SettingsPaneController(QString stateCollectionName) : m_collectionName(std::move(stateCollectionName)) {}
    virtual ~SettingsPaneController() = default;

    const QString& stateCollectionName() const { return m_collectionName; }
    // Held weakly: the workspace owns it. None until the workspace hands it over.
    std::shared_ptr<StateController> stateController() const { return m_stateController.lock(); }
    void setStateController(const std::shared_ptr<StateController>& controller) { m_stateController = controller; }

    // Opens a transaction with user tag 3 on the pane's collection; true when this call
    // opened it (false without a state controller, or when one is already open).
    bool beginTransactionWithUndoDescription(const QString& description);
    // Ends it only when given true: the caller that opened it owes the end.
    void endTransaction(bool opened);
    // Records the object's current value of the key.
    void updateStateKey(const QString& key, StateSource* object);

private:
    QString m_collectionName;
    std::weak_ptr<StateController> m_stateController;
};
