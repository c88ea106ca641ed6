#pragma once

#include "remote/TovraOSCHandler.h"

#include <memory>

class FadeCue;

// The OSC face of one audio object as a fade cue sees it: the object's identity read from
// the target, and the spread the cue fades it to (and whether it does) read and written
// in the cue. Made per request; holds the cue weakly, so an answer after the cue went is
// an error, not a dangling call.
class FadeAudioObjectOscProxy : public TovraOSCHandler {
public:
    FadeAudioObjectOscProxy(const std::shared_ptr<FadeCue>& cue, QString objectID);

    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QString oscUndoCollectionName() const override;
    StateSource* oscTransitionalStateSource() override;

private:
    std::weak_ptr<FadeCue> m_cue;
    QString m_objectID;
};
