// Audio map settings for tests that find a map by its ID among the ones they list.
#pragma once

#include "audio/spatial/AudioMap.h"

class ListedAudioMaps : public AudioMapSettings {
public:
    AudioMapPtr audioMapWithUniqueID(const QString& uniqueID) const override
    {
        for (const AudioMapPtr& listed : audioMaps()) {
            if (listed && listed->uniqueID() == uniqueID) {
                return listed;
            }
        }
        return nullptr;
    }
};
