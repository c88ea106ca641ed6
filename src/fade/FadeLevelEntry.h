#pragma once

#include "audio/patch/AudioLevelEntry.h"

#include <QPointF>
#include <QString>
#include <QVariant>

// The level entry a fade writes into its target and reads from it: a level entry (row,
// column, level, owner, key) with what a fade adds: the ID of what is faded inside the
// target (an audio object's ID, say; null for none), the owner's user data, and the
// point of a path fade.
class FadeLevelEntry : public AudioLevelEntry {
public:
    FadeLevelEntry() = default;

    const QString& userID() const { return m_userID; }
    void setUserID(QString userID) { m_userID = std::move(userID); }
    const QVariant& userData() const { return m_userData; }
    void setUserData(QVariant userData) { m_userData = std::move(userData); }
    QPointF point() const { return m_point; }
    void setPoint(QPointF point) { m_point = point; }

private:
    QString m_userID;
    QVariant m_userData;
    QPointF m_point{0.0, 0.0};
};
