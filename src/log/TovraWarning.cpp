/*
 * Holds one warning's texts, icon and place under a parent, and works out the missing details only
 * when a non-const getter first asks. Those getters go through fillInDetails, which picks an icon
 * by category, lets the live source add its details and falls back to a stock text. A child owns
 * its parent while the parent keeps weak entries for its children, so the links form no ownership
 * cycle.
 */
#include "log/TovraWarning.h"

#include "log/TLog.h"

#include <algorithm>

TovraWarning::~TovraWarning()
{
    if (m_parentWarning) {
        m_parentWarning->removeChild(this);
    }
}

// The copy joins the same parent as a further child but takes over no children. m_filledIn is not
// carried over here, so texts already present are copied, yet the source is asked again when a
// getter of the copy is first used.
TovraWarningPtr TovraWarning::copy() const
{
    TovraWarningPtr warning = create();
    warning->m_source = m_source;
    warning->m_sourceID = m_sourceID;
    warning->m_category = m_category;
    warning->m_code = m_code;
    warning->m_userInfo = m_userInfo;
    warning->m_simpleDescription = m_simpleDescription;
    warning->m_detailDescription = m_detailDescription;
    warning->m_iconName = m_iconName;
    warning->m_docsID = m_docsID;
    warning->setParentWarning(m_parentWarning);
    return warning;
}

void TovraWarning::setSource(const std::weak_ptr<TovraWarningSource>& source)
{
    m_source = source;
    const std::shared_ptr<TovraWarningSource> live = source.lock();
    // The source is held weakly, so its ID is kept as text: description() can still print it after
    // the source is gone, while sourceName() then returns a null string.
    m_sourceID = live ? live->warningSourceID() : QString();
}

QString TovraWarning::sourceName() const
{
    const std::shared_ptr<TovraWarningSource> live = m_source.lock();
    return live ? live->warningSourceNameForWarning(*this) : QString();
}

void TovraWarning::setParentWarning(const TovraWarningPtr& parent)
{
    if (parent == m_parentWarning) {
        return;
    }
    // A parent of our own would keep us alive through its child list's owner and never
    // let go; the grouping in the warnings list is one level deep anyway.
    if (parent.get() == this) {
        return;
    }
    if (m_parentWarning) {
        m_parentWarning->removeChild(this);
    }
    m_parentWarning = parent;
    // The parent's list needs a weak entry made from shared_from_this(), so a warning must already
    // be owned by a shared pointer before it gets a parent.
    if (parent) {
        parent->addChild(shared_from_this());
    }
}

void TovraWarning::addChild(const TovraWarningPtr& child)
{
    std::lock_guard lock(m_childLock);
    m_children.push_back(child);
}

void TovraWarning::removeChild(const TovraWarning* child)
{
    std::lock_guard lock(m_childLock);
    // A child being destroyed no longer answers lock(): drop every expired entry too.
    std::erase_if(m_children, [child](const std::weak_ptr<TovraWarning>& entry) {
        const TovraWarningPtr live = entry.lock();
        return !live || live.get() == child;
    });
}

QList<TovraWarningPtr> TovraWarning::childWarnings() const
{
    std::lock_guard lock(m_childLock);
    QList<TovraWarningPtr> result;
    for (const std::weak_ptr<TovraWarning>& entry : m_children) {
        if (TovraWarningPtr live = entry.lock()) {
            result.append(std::move(live));
        }
    }
    return result;
}

QString TovraWarning::iconNameForCategory(unsigned category)
{
    switch (category) {
    case 1:
    case 2:
    case 3:
        return QStringLiteral("status-broken");
    case 4:
    case 9:
    case 12:
        return QStringLiteral("status-warned");
    case 5:
        return QStringLiteral("status-flagged");
    default:
        return QString(QLatin1String(""));
    }
}

void TovraWarning::fillInDetails()
{
    if (m_filledIn) {
        return;
    }
    // Set before the source is called: a source that reads a getter of this warning while filling
    // it in would otherwise come back here without end.
    m_filledIn = true;
    if (m_iconName.isEmpty()) {
        m_iconName = iconNameForCategory(m_category);
    }
    // The help identifier comes from the help table, which sets it through setDocsID.
    if (const std::shared_ptr<TovraWarningSource> live = m_source.lock()) {
        live->fillInDetailsForWarning(*this);
    }
    // Either text alone is enough to count as handled; the stock text and the log entry appear
    // only when both are still empty after the source had its turn.
    if (m_simpleDescription.isEmpty() && m_detailDescription.isEmpty()) {
        m_simpleDescription = QStringLiteral("Unhandled warning.");
        m_detailDescription = QStringLiteral("Code %1").arg(m_code);
        TLog::log(QStringLiteral("Unhandled TovraWarning code %1: %2.").arg(description()).arg(m_code));
    }
}

QString TovraWarning::simpleDescription()
{
    fillInDetails();
    return m_simpleDescription;
}

QString TovraWarning::detailDescription()
{
    fillInDetails();
    return m_detailDescription;
}

QString TovraWarning::iconName()
{
    fillInDetails();
    return m_iconName;
}

QString TovraWarning::docsID()
{
    fillInDetails();
    return m_docsID;
}

// Reads the members directly instead of calling the getters, because fillInDetails itself logs
// this text. Before the details are filled in, the description part may therefore be empty.
QString TovraWarning::description() const
{
    return QStringLiteral("<TovraWarning %1 - category %2, code: %3, source: %4, description: %5>")
        .arg(QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16))
        .arg(m_category)
        .arg(m_code)
        .arg(m_sourceID, m_simpleDescription);
}
