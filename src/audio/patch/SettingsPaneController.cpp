/*
 * Forwards a pane's edits to the workspace's state controller, which it locks for the length of
 * each call. While there is none, no transaction opens and updates do nothing.
 */
#include "audio/patch/SettingsPaneController.h"

#include "state/StateController.h"

bool SettingsPaneController::beginTransactionWithUndoDescription(const QString& description)
{
    const auto controller = stateController();
    return controller != nullptr && controller->beginTransaction(description, 3, m_collectionName);
}

void SettingsPaneController::endTransaction(bool opened)
{
    if (!opened) {
        return;
    }
    // The controller may have gone since the transaction opened; then nothing is left to end.
    if (const auto controller = stateController()) {
        controller->endTransactionForCollectionNamed(m_collectionName);
    }
}

void SettingsPaneController::updateStateKey(const QString& key, StateSource* object)
{
    if (const auto controller = stateController(); controller != nullptr && object != nullptr) {
        controller->updateValueForKey(key, object);
    }
}
