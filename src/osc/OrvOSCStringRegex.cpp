#include "osc/OrvOSCStringRegex.h"

QString OrvOSCStringAdditions::stringWithSpecialRegexCharactersEscaped(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
        case u'+':
        case u'-':
        case u'(':
        case u')':
        case u'^':
        case u'$':
        case u'|':
        case u'.':
            escaped.append(u'\\');
            break;
        default:
            break;
        }
        escaped.append(c);
    }
    return escaped;
}
