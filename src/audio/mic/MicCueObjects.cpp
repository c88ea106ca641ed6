#include "audio/mic/MicCue.h"

#include "cues/CueActiveState.h"

namespace {

// The live states hold their delegate weakly; this one lives as long as the cue and
// forwards only while the cue does.
class ObjectStateDelegate : public CueActiveStateDelegate {
public:
    ObjectStateDelegate(std::weak_ptr<Cue> cue, CueAudioObjects& objects) : m_cue(std::move(cue)), m_objects(objects) {}
    void updateValueForKey(const QString& key, CueActiveState& state) override
    {
        (void)key;
        if (const auto alive = m_cue.lock()) {
            m_objects.updateValueForActiveState(state);
        }
    }

private:
    std::weak_ptr<Cue> m_cue;
    CueAudioObjects& m_objects;
};

}  // namespace

std::shared_ptr<CueActiveStateDelegate> MicCue::objectStateDelegate()
{
    if (!m_objectStateDelegate) {
        m_objectStateDelegate = std::make_shared<ObjectStateDelegate>(weak_from_this(), m_objects);
    }
    return m_objectStateDelegate;
}

OrvAudioSource* MicCue::objectSourceToApply() const
{
    return m_audio && workspace() != nullptr && !avoidingStateUpdate() ? m_audio.get() : nullptr;
}

void MicCue::setObjectsSplitPosition(std::optional<double> value)
{
    if (value && *value < 0) {
        value = 0.0;
    }
    if (value == m_objectsSplitPosition) {
        return;
    }
    m_objectsSplitPosition = value;
    stateKeyDidChange(QStringLiteral("objectsSplitPosition"));
}

void MicCue::finishInitFromCueTemplate()
{
    Cue::finishInitFromCueTemplate();
    // A cue made from a template shares no object with it.
    m_objects.takeTemplateObjectsWithNewIDs();
}
