// A drawing interface that records every operation and its arguments in order, so tests can
// check what a paint drew and in which order without reading pixels.
#pragma once

#include <string>
#include <vector>

#include "DrawUtil.h"

// One recorded call. The text holds the string drawn or measured, or the font face for SetFont,
// and is empty for the other operations.
struct DrawOp {
    std::string name;
    std::vector<long long> args;  // coordinates, then colours (COLORREF), then opacity x 1000
    QString text;
};

// Each override forwards its arguments to Add under its own name, so the position in ops is the
// drawing order. Nothing is rendered.
class CRecordingDrawUtil final : public CDrawUtilPlatformIndependent {
public:
    void SetPen(const CColor& colour) override { Add("SetPen", {colour}); }
    void SetInvertPen() override { Add("SetInvertPen", {}); }
    void SetFont(const QString& face, int size, const CColor& colour) override { Add("SetFont", {size, colour}, face); }
    void SetBkMode(int mode) override { Add("SetBkMode", {mode}); }
    void GradientFillPart(const RECT& part, const RECT& whole, const CColor& from, const CColor& to, BOOL vertical) override
    {
        // The part comes before the whole, so a prefix of four arguments is enough to find a fill
        // by the area it covers.
        Add("GradientFillPart", {part.left, part.top, part.right, part.bottom, whole.left, whole.top, whole.right,
                                 whole.bottom, from, to, vertical});
    }
    void GradientFill(const RECT& r, const CColor& from, const CColor& to, BOOL vertical) override
    {
        Add("GradientFill", {r.left, r.top, r.right, r.bottom, from, to, vertical});
    }
    void DrawDoubleFrame(const RECT& r, const CColor& outer, const CColor& inner) override
    {
        Add("DrawDoubleFrame", {r.left, r.top, r.right, r.bottom, outer, inner});
    }
    void GradientFillFrame(const RECT& o, const RECT& i, const CColor& from, const CColor& to) override
    {
        Add("GradientFillFrame", {o.left, o.top, o.right, o.bottom, i.left, i.top, i.right, i.bottom, from, to});
    }
    void MoveTo(int x, int y) override { Add("MoveTo", {x, y}); }
    void LineTo(int x, int y) override { Add("LineTo", {x, y}); }
    void FillSolidRect(const RECT& r, const CColor& c) override { Add("FillSolidRect", {r.left, r.top, r.right, r.bottom, c}); }
    void ShadeRect(const RECT& r, const CColor& c, float opacity) override
    {
        // Adding 0.5 rounds to the nearest thousandth instead of truncating, so float noise does
        // not change the number: 0.35 is recorded as 350.
        Add("ShadeRect", {r.left, r.top, r.right, r.bottom, c, (long long)(opacity * 1000.0f + 0.5f)});
    }
    void DrawEllipse(const RECT& r, const CColor& outline, const CColor& fill) override
    {
        Add("DrawEllipse", {r.left, r.top, r.right, r.bottom, outline, fill});
    }
    void DrawText(int x, int y, const QString& text) override { Add("DrawText", {x, y}, text); }
    void DrawTextClipped(int x, int y, const QString& text, const RECT& clip) override
    {
        Add("DrawTextClipped", {x, y, clip.left, clip.top, clip.right, clip.bottom}, text);
    }
    // Text measures 7 pixels per character and 13 high whatever the font, so layouts built on it
    // are the same on every machine: four characters give 28 by 13. The query is recorded as well
    // and takes an index among the drawing calls.
    BOOL GetTextExtent(const QString& text, int* cx, int* cy) override
    {
        Add("GetTextExtent", {}, text);
        *cx = 7 * int(text.size());
        *cy = 13;
        return TRUE;
    }
    void DrawCornerShade(BOOL left, BOOL top, const RECT& r, const CColor& c) override
    {
        Add("DrawCornerShade", {left, top, r.left, r.top, r.right, r.bottom, c});
    }
    // The image pointer is not recorded, so a test can check where a bitmap went but not which one
    // it was.
    void DrawBitmap(const QImage*, int x, int y) override { Add("DrawBitmap", {x, y}); }
    void DrawBitmapStretched(const QImage*, int x, int y, int w, int h) override
    {
        Add("DrawBitmapStretched", {x, y, w, h});
    }

    // Grows across paints until Clear; indexes returned by Find refer to this list and mean
    // nothing after it is cleared.
    std::vector<DrawOp> ops;

    // Index of the first operation at or after `from` with that name (and those leading
    // arguments); -1 when none.
    int Find(const std::string& name, const std::vector<long long>& args = {}, size_t from = 0) const;
    // Counts by exact name and ignores the arguments.
    int Count(const std::string& name) const;
    void Clear() { ops.clear(); }

private:
    // Arguments are taken by value and moved into the entry, so it does not depend on the caller's
    // data.
    void Add(const char* name, std::vector<long long> args, const QString& text = QString())
    {
        ops.push_back(DrawOp{name, std::move(args), text});
    }
};
