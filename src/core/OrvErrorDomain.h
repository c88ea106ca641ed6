#pragma once

#include "core/OrvError.h"

#include <QString>
#include <QVariantMap>

// The base of the program's error families. The base domain is "<bundle
// identifier>.ErrorDomain"; a family derives through OrvErrorDomainFamily and gives
// its own static domain(), and its errors, made through its own errorWithErrorCode,
// carry that domain:
//
//     class OrvAudioError : public OrvErrorDomainFamily<OrvAudioError> {
//     public:
//         static QString domain();
//     };
//
// A family that gives no domain() of its own has the base domain.
class OrvErrorDomain {
public:
    virtual ~OrvErrorDomain() = default;

    static QString domain();
    // The domain of the object's class.
    virtual QString domainOfClass() const { return domain(); }

    // An error of this domain with the code. OrvError carries no user information of
    // its own: its message is the text under "NSLocalizedDescription".
    static OrvError errorWithErrorCode(long long code, const QVariantMap& userInfo = {});

protected:
    static OrvError errorInDomain(const QString& domain, long long code, const QVariantMap& userInfo);
};

template <typename Family, typename Base = OrvErrorDomain>
class OrvErrorDomainFamily : public Base {
public:
    QString domainOfClass() const override { return Family::domain(); }
    static OrvError errorWithErrorCode(long long code, const QVariantMap& userInfo = {})
    {
        return OrvErrorDomain::errorInDomain(Family::domain(), code, userInfo);
    }
};
