#pragma once

// A filter line of an audio map lets an audio object's sound through or stops it; level
// matrices carry that as a level of exactly 1.0 (through) or 0.0 (stopped).
class OrvFilterLine {
public:
    static float attenuationLevelForPassthrough(bool passthrough) { return passthrough ? 1.0F : 0.0F; }
    // Only exactly 1.0 passes: a level a hair below unity is an attenuation.
    static bool passthroughForAttenuationLevel(float level) { return level == 1.0F; }
};
