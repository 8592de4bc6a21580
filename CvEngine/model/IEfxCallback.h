// The callback through which effect chains report a parameter that changed inside a plug-in
// (its editor, its own automation). The mix manager implements it and hands it to the play
// managers' chains; the effect host holds it without a reference and is detached before the
// callback goes away.
#pragma once

#include "Unknown.h"
#include "WinTypes.h"

class IEfxCallback : public IUnknown {
public:
    // trackId: the track whose chain changed (-1 the master chain); ignored: a value the
    // receiver does not use; effectId: the effect instance; value: the parameter's new value
    // (0..1). UI thread.
    virtual HRESULT ParameterChanged(LONG trackId, LONG ignored, LONG effectId, LONG parameterIndex, float value) = 0;

protected:
    ~IEfxCallback() = default;
};
