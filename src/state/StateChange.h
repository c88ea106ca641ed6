#pragma once

#include "core/OrvArchiveRegistry.h"
#include "state/StateUndoDescriptor.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;
class StateChange;
using StateChangePtr = std::shared_ptr<StateChange>;
using StateChangeList = QList<StateChangePtr>;

// One change of one object or of one loose value inside a transaction. The texts of the
// type are fixed: "add", "remove", "change", "loose", "loose.transient".
//
// In `state` the null marker (OrvNull) means "remove the stored value"; an add holds the
// object's whole state, change and loose kinds a single entry, a remove none.
//
// Fields may be read and written from any thread; each is read and written whole.
class StateChange : public OrvCoding {
public:
    static QString typeAdd() { return QStringLiteral("add"); }
    static QString typeRemove() { return QStringLiteral("remove"); }
    static QString typeChange() { return QStringLiteral("change"); }
    static QString typeLoose() { return QStringLiteral("loose"); }
    static QString typeLooseTransient() { return QStringLiteral("loose.transient"); }

    StateChange() = default;

    bool isAdd() const;
    bool isRemove() const;
    bool isChange() const;
    bool isLooseChange() const;
    bool isTransientLooseChange() const;

    // For "change", "loose" and "loose.transient": the key and value of the single
    // entry of the state; a null key and an invalid value otherwise.
    QString changeKey() const;
    QVariant changeValue() const;

    // A null string stands for none.
    QString type() const;
    void setType(const QString& type);
    QString objectID() const;
    void setObjectID(const QString& objectID);
    QString objectClassName() const;
    void setObjectClassName(const QString& className);
    std::optional<QVariantMap> state() const;
    void setState(const std::optional<QVariantMap>& state);
    // An empty context stands for none.
    QVariantMap context() const;
    void setContext(const QVariantMap& context);
    std::shared_ptr<StateUndoDescriptor> undoDescriptor() const;
    void setUndoDescriptor(const std::shared_ptr<StateUndoDescriptor>& descriptor);
    bool isTransient() const;
    void setTransient(bool transient);
    bool isUnsafe() const;
    void setUnsafe(bool unsafe);

    QString description() const;

    // The change without its values, as a transaction log keeps it: type, object, class,
    // flags and wording, and for a keyed kind its key with no value. A log that kept each
    // added object's whole state, or each version of a long list, would hold a second
    // copy of the collection for every edit made to it.
    StateChangePtr withoutValues() const;

    static QString archiveClassName() { return QStringLiteral("StateChange"); }
    QString classNameForCoder() const override { return orvArchiveClassName<StateChange>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<StateChange> initWithCoder(OrvKeyedUnarchiver& coder);

    // A list of changes as an archive value, and read back: an absent key gives the empty
    // list; anything but a list of changes records an error on the coder.
    static QVariant archiveValueOfList(const StateChangeList& changes);
    static StateChangeList decodeList(OrvKeyedUnarchiver& coder, const QString& key);

private:
    bool isKeyedKind() const;

    mutable std::mutex m_mutex;
    QString m_type;
    QString m_objectID;
    QString m_objectClassName;
    std::optional<QVariantMap> m_state;
    QVariantMap m_context;
    std::shared_ptr<StateUndoDescriptor> m_undoDescriptor;
    bool m_transient = false;
    bool m_unsafe = false;
};
