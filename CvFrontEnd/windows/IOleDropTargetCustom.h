// What a pane implements to receive drops through COleDropTargetCustom. The pane keeps its own
// order of preference among the formats it accepts. Called on the UI thread only.
#pragma once

#include <QPoint>

#include "WinTypes.h"

class QMimeData;
class QWidget;

// The effect a drop target offers or a drag ended with (bits may be combined when offered).
using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;
inline constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
inline constexpr DROPEFFECT DROPEFFECT_LINK = 4;
// Added by a drag-scroll answer when the target scrolled.
inline constexpr DROPEFFECT DROPEFFECT_SCROLL = 0x80000000u;

// Key state bits passed with drag notifications.
inline constexpr DWORD MK_LBUTTON = 0x0001;
inline constexpr DWORD MK_RBUTTON = 0x0002;
inline constexpr DWORD MK_SHIFT = 0x0004;
inline constexpr DWORD MK_CONTROL = 0x0008;
inline constexpr DWORD MK_MBUTTON = 0x0010;
inline constexpr DWORD MK_ALT = 0x0020;

// Points are in the window's own coordinates. The data belongs to the drag and is valid only
// during the call.
class IOleDropTargetCustom {
public:
    virtual DROPEFFECT OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) = 0;
    virtual DROPEFFECT OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState, QPoint point) = 0;
    // effect is the single effect the drag ends with; TRUE when the drop was taken.
    virtual BOOL OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect, QPoint point) = 0;
    virtual void OnDragLeave(QWidget* window) = 0;
    // Called repeatedly while the pointer rests near an edge; the target scrolls and answers
    // the effect it offers (with DROPEFFECT_SCROLL when it scrolled).
    virtual DROPEFFECT OnDragScroll(QWidget* window, DWORD keyState, QPoint point) = 0;

protected:
    ~IOleDropTargetCustom() = default;
};
