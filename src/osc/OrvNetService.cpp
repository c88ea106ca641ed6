/*
 * Keeps a service's identity together with the result of its latest successful resolution.
 */
#include "osc/OrvNetService.h"

#include <utility>

OrvNetService::OrvNetService(QString name, QString type, QString domain)
    : m_name(std::move(name)), m_type(std::move(type)), m_domain(std::move(domain))
{
}

// Replaces the earlier port and addresses; nothing is merged.
void OrvNetService::setResolved(int port, QList<QByteArray> addresses)
{
    m_port = port;
    m_addresses = std::move(addresses);
}

// Port and addresses do not count, so a service equals itself before and after resolving.
bool OrvNetService::isEqual(const OrvNetService& other) const
{
    return m_name == other.m_name && m_type == other.m_type && m_domain == other.m_domain;
}

QString OrvNetService::description() const
{
    // The type brings its own final dot, hence no dot before the domain.
    return QStringLiteral("%1.%2%3").arg(m_name, m_type, m_domain);
}
