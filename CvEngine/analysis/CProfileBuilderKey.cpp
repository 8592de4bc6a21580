// The builder's key estimate: the pitch-class histogram of the track against the key profiles
// (KeyProfiles.h). The histogram holds the pitch-class energy of the analysis signal; the bass
// notes alone cannot tell a minor from a major progression over the same roots, and the tail
// of a kick drum reads as a bass note, so they only stand in when the signal has no
// pitch-class energy at all (nothing above 80 Hz).
#include "CProfileBuilder.h"

#include "CPfChromaBuilder.h"
#include "CPfKeyMap.h"
#include "CPfNoteDetection.h"
#include "CPfNoteMap.h"
#include "CProfResults.h"
#include "KeyProfiles.h"
#include "ProfileProgressContext.h"

void CProfileBuilder::EstimateKey(const PROFILE_PROGRESS_CONTEXT* context, CPfNoteMap* notes,
                                  const CPfChromaBuilder* chroma, CProfResults* results) const
{
    if (ProfileStopRequested(context) || results == nullptr)
        return;
    CPfKeyMap histogram;
    WORD key = 0;
    WORD mode = kKeyModeNone;
    if (chroma != nullptr && chroma->HasEnergy()) {
        chroma->FillKeyMap(&histogram);
        histogram.Normalize();
        ChooseKey(histogram, ChromaMinorKeyProfile(), ChromaMajorKeyProfile(), &key, &mode, kOutsideScalePenalty);
    } else {
        if (notes != nullptr) {
            for (int i = 0; i < notes->GetCount(); ++i) {
                CPfNoteDetection* note = nullptr;
                if (notes->GetAt(i, &note) == 0)
                    histogram.AddNote(note->GetIndex());
            }
        }
        histogram.Normalize();
        ChooseKey(histogram, g_minorKeyProfile, g_majorKeyProfile, &key, &mode);
    }
    results->SetKey(key, mode);
}
