#pragma once

#include <QString>

// What the workspace asks of a light cue about the light patch: whether its commands use
// the patch item (an instrument or group) of that name. Light cues implement it.
class LightPatchItemUser {
public:
    virtual ~LightPatchItemUser() = default;
    virtual bool usesPatchItemNamed(const QString& name) const = 0;
};
