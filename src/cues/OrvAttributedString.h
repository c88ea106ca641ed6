#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// Styled text as a cue's notes keep it: the plain text, and the style runs exactly as
// the archive held them (the attribute dictionaries under "NSAttributes" and the run
// table under "NSAttributeInfo"). The model never interprets the styles; it keeps them
// so that a file read and written again still holds them, and answers the plain text to
// the tabular copy, scripts and remote control. Text set from plain text has no runs.
class OrvAttributedString {
public:
    OrvAttributedString() = default;
    explicit OrvAttributedString(const QString& string) : m_string(string) {}

    const QString& string() const { return m_string; }
    // Replaces the text and drops the runs, which described the old text.
    void setString(const QString& string);
    const QVariant& attributes() const { return m_attributes; }
    const QByteArray& attributeInfo() const { return m_attributeInfo; }
    void setAttributes(const QVariant& attributes, const QByteArray& attributeInfo);

    bool isEmpty() const { return m_string.isEmpty(); }
    bool operator==(const OrvAttributedString& other) const;

    // The classes the style runs may hold: the plain value classes, colours and the
    // workspace reader's placeholder for unknown classes.
    static QSet<QString> attributeClasses();

    static QString archiveClassName() { return QStringLiteral("NSAttributedString"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrvAttributedString> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    QString m_string;
    QVariant m_attributes;
    QByteArray m_attributeInfo;
};
Q_DECLARE_METATYPE(OrvAttributedString)
