#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

// An archived object of a class this build does not have, kept as the archive held it:
// its class name and chain and every value under its keys. Written back, it is the same
// object again, so that a file passing through this build loses nothing of it.
class OrvArchivedObject : public OrvCoding {
public:
    using Values = std::vector<std::pair<QString, OrvKeyedUnarchiver::StoredValue>>;

    // The object the unarchiver is decoding, whole. None after a decoding error.
    static std::shared_ptr<OrvArchivedObject> captureCurrentObject(OrvKeyedUnarchiver& coder);

    const QString& className() const { return m_chain.first(); }
    // The class name first, then its superclasses.
    const QStringList& classChain() const { return m_chain; }
    const Values& values() const { return m_values; }
    // The stored value under the key, or none.
    const OrvKeyedUnarchiver::StoredValue* valueForKey(const QString& key) const;
    // The object under the key (a number stored in place as a number), or an invalid value.
    QVariant objectForKey(const QString& key) const;
    // Replaces or adds the value under the key.
    void setObject(const QVariant& object, const QString& key);

    QString classNameForCoder() const override { return className(); }
    QStringList archivedClassChain() const override { return m_chain; }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    bool comparesByIdentity() const override { return true; }

private:
    QStringList m_chain;
    Values m_values;
};
