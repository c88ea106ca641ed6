#pragma once

#include "osc/OrvOSCPacket.h"
#include "osc/OrvOSCTimeTag.h"

#include <QList>
#include <QVariantList>

#include <atomic>
#include <memory>

// Several already encoded packets (the binary forms of messages or bundles) under one
// time tag. Built and encoded on the thread that sends it; the time tag may be read and
// written from any thread.
class OrvOSCBundle : public OrvOSCPacket {
public:
    OrvOSCBundle() = default;
    OrvOSCBundle(const OrvOSCBundle& other);
    ~OrvOSCBundle() override;

    static std::shared_ptr<OrvOSCBundle> bundleWithTimeTag(const OrvOSCTimeTag& timeTag, const QVariantList& elements);
    static std::shared_ptr<OrvOSCBundle> bundleWithTimeTag(const OrvOSCTimeTag& timeTag, const QList<QByteArray>& elements);
    // A bundle has no TSC form: logs that and answers null.
    static std::shared_ptr<OrvOSCBundle> bundleWithString(const QString& text);

    OrvOSCTimeTag timeTag() const { return m_timeTag.load(); }
    void setTimeTag(const OrvOSCTimeTag& timeTag) { m_timeTag.store(timeTag); }

    QList<QByteArray> elements() const { return m_elements; }
    // Keeps the byte-array elements in order and logs the type of each other one.
    void setElements(const QVariantList& elements);
    void setElements(const QList<QByteArray>& elements) { m_elements = elements; }

    QByteArray packetData() const override;
    QString asTSC(const std::optional<QLocale>& locale) const override;
    QString asTSC() const override;
    QString description() const;

    std::shared_ptr<OrvOSCPacket> copy() const override;

private:
    std::atomic<OrvOSCTimeTag> m_timeTag{OrvOSCTimeTag::immediateTimeTag()};
    QList<QByteArray> m_elements;
};

using OrvOSCBundlePtr = std::shared_ptr<OrvOSCBundle>;
