#pragma once

#include "core/OrvArchiveRegistry.h"
#include "fade/FadeDomain.h"
#include "fade/FadeLevelEntry.h"
#include "fade/FadeShape.h"
#include "fade/FadeValueEntry.h"

#include <cstdint>
#include <memory>
#include <mutex>

// How a fade's cells travel: the value (or point) of a cell at a fraction of the fade.
// A running fade's clock thread works on a copy of the function.
class FadeFunction : public OrvCoding {
public:
    enum Type : std::int32_t { Repeat = 0, Shapes = 1, Path = 2 };

    virtual ~FadeFunction() = default;
    virtual std::shared_ptr<FadeFunction> copyFunction() const = 0;
    virtual std::int32_t fadeType() const = 0;
    // Called before each update and at the start of each clock thread.
    virtual void setFadeMode(std::int32_t mode) = 0;
    // The curve evaluation step, called with the fade mode.
    virtual void setResolution(double resolution) = 0;
    // Writes the cell's value at the fraction (0...1) into the entry's level or point;
    // the engine has set its row, column, key and owner.
    virtual void updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double percentElapsed) = 0;
};

// Holds each cell at its start value for the whole fade.
class FadeRepeatFunction : public FadeFunction {
public:
    std::shared_ptr<FadeFunction> copyFunction() const override { return std::make_shared<FadeRepeatFunction>(); }
    std::int32_t fadeType() const override { return Repeat; }
    void setFadeMode(std::int32_t) override {}
    void setResolution(double) override {}
    void updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double percentElapsed) override;

    // Archives nothing.
    static QString archiveClassName();
    QString classNameForCoder() const override;
    void encodeWithCoder(OrvKeyedArchiver&) const override {}
    static std::shared_ptr<FadeRepeatFunction> initWithCoder(OrvKeyedUnarchiver&);
};

// Moves each value along a rising or a falling curve drawn in a value domain. The
// curves are replaced whole, under a lock, so a renderer pulling values never sees
// half a curve.
class FadeShapesFunction : public FadeFunction {
public:
    FadeShapesFunction();
    FadeShapesFunction(const FadeShapesFunction& other);
    FadeShapesFunction& operator=(const FadeShapesFunction&) = delete;

    std::shared_ptr<FadeFunction> copyFunction() const override;
    std::int32_t fadeType() const override { return Shapes; }
    // Absolute fader positions for the absolute modes (1, 2), relative for the others.
    void setFadeMode(std::int32_t mode) override;
    void setResolution(double resolution) override;
    void updateLevelEntry(FadeLevelEntry& entry, const FadeValueEntry& cell, double percentElapsed) override;

    FadeDomain domain() const;
    // A copy; the utilities of the domain in use pass to it.
    void setDomain(const FadeDomain& domain);
    std::shared_ptr<const FadeLevelUtilities> utilities() const;
    void setUtilities(const std::shared_ptr<const FadeLevelUtilities>& utilities);

    bool mirrorShape() const;
    void setMirrorShape(bool mirror);
    void mirrorDownShapeToUpShape();
    void mirrorUpShapeToDownShape();

    FadeShape upShape() const { return shape(&FadeShapesFunction::m_upShape); }
    void setUpShape(const FadeShape& shape) { setShape(&FadeShapesFunction::m_upShape, shape); }
    FadeShape downShape() const { return shape(&FadeShapesFunction::m_downShape); }
    void setDownShape(const FadeShape& shape) { setShape(&FadeShapesFunction::m_downShape, shape); }
    double resolution() const;

    // Keyed archive form. A decoded function whose archive lacks a domain or a curve keeps
    // the standard one; with the mirror flag its rising curve is rebuilt from the falling.
    static QString archiveClassName();
    QString classNameForCoder() const override;
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<FadeShapesFunction> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    static std::shared_ptr<const FadeShape> reversed(const FadeShape& shape);
    FadeShape shape(const std::shared_ptr<const FadeShape> FadeShapesFunction::*which) const;
    void setShape(std::shared_ptr<const FadeShape> FadeShapesFunction::*which, const FadeShape& shape);

    mutable std::mutex m_lock;
    bool m_mirrorShape = false;
    FadeDomain m_domain;
    std::shared_ptr<const FadeShape> m_upShape;
    std::shared_ptr<const FadeShape> m_downShape;
    double m_resolution = 0.001;
};
