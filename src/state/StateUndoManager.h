#pragma once

#include "core/OrvUndoManager.h"

#include <QString>

#include <cstdint>
#include <functional>

class StateCollection;
class StateUndoManager;

// Vetoes undo and redo, or takes them over (a collaboration client sends them to the
// server instead of undoing locally). Every operation is optional: the defaults keep the
// manager's own behaviour.
class StateUndoDelegate {
public:
    virtual ~StateUndoDelegate() = default;
    virtual bool canUndo(StateUndoManager& manager, bool defaultAnswer)
    {
        (void)manager;
        return defaultAnswer;
    }
    virtual bool canRedo(StateUndoManager& manager, bool defaultAnswer)
    {
        (void)manager;
        return defaultAnswer;
    }
    // Answer true when the delegate performs the undo itself.
    virtual bool implementsUndoCollection() const { return false; }
    virtual bool implementsRedoCollection() const { return false; }
    virtual void undoCollection(StateCollection* collection) { (void)collection; }
    virtual void redoCollection(StateCollection* collection) { (void)collection; }
};

// The undo manager of a state collection: counts its own undo and redo steps (they travel
// to collaborating machines), carries the undo ID of the machine whose steps it holds,
// and defers to its undo delegate.
class StateUndoManager : public OrvUndoManager {
public:
    StateUndoManager();
    ~StateUndoManager() override;

    // The collection and the delegate are not owned: the collection owns its managers,
    // and the delegate (window controller, collaboration client) outlives them or is
    // cleared first.
    StateCollection* collection() const;
    void setCollection(StateCollection* collection);
    // The collection's name for description(): the collection sets it together with
    // itself, since this layer cannot ask a collection for its name.
    void setCollectionNameProvider(std::function<QString()> provider);
    StateUndoDelegate* undoDelegate() const;
    void setUndoDelegate(StateUndoDelegate* delegate);

    // The undo ID set for this manager, or the local machine's when none is set.
    QString undoID() const;
    void setUndoID(const QString& undoID);
    // The local machine's undo ID: "undo-" and a UUID, made once per process.
    static QString localUndoID();

    // The counts never pass below 0 nor above the largest value.
    std::uint64_t stateUndoCount() const;
    std::uint64_t stateRedoCount() const;
    // A collaboration client's mirrored managers take the counts the server sends.
    void setStateUndoCount(std::uint64_t count);
    void setStateRedoCount(std::uint64_t count);
    std::uint64_t undoCountNowOrSoon() const;
    std::uint64_t redoCountNowOrSoon() const;
    void incrementUndoCount();
    void decrementUndoCount();

    // Closing a top-level group that holds actions counts one undo step; an empty group
    // is no step and counts none.
    void endUndoGrouping() override;
    bool canUndo() const override;
    bool canRedo() const override;
    // When the delegate takes the undo or redo, it is handed over and answered true.
    bool undo() override;
    bool redo() override;
    void removeAllActions() override;

    QString description() const;

private:
    struct Fields;
    std::unique_ptr<Fields> m_fields;
};
