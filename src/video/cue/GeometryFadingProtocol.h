#pragma once

#include <memory>

class CueActiveState;
class Fade;

// What a cue offers to have its video geometry faded: a video, camera or text cue, or a
// group cue on behalf of its children. Its live geometry state holds one cell per
// quantity, by row: 1 "opacity", 2 "translationX", 3 "translationY", 4 "scaleX",
// 5 "scaleY", 6 "rotationX", 7 "rotationY", 8 "rotationZ", 9 "quaternion"; a fade that
// puts the "quaternion" cell carries the end orientation (x, y, z, w) as its user data.
// Geometry fades are pulled: the cue's renderer asks an attached fade for its values at
// each output frame's host time.
class GeometryFadingProtocol {
public:
    virtual ~GeometryFadingProtocol() = default;
    virtual std::shared_ptr<CueActiveState> geometryState() const = 0;
    virtual void attachFade(const std::shared_ptr<Fade>& fade) = 0;
    virtual void detachFade(const std::shared_ptr<Fade>& fade) = 0;
    virtual bool canDoAbsoluteFade() const { return true; }
};
