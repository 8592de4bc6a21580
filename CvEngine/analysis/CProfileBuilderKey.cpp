// The builder's key estimate: the pitch-class histogram of the bass notes against the key
// profiles (KeyProfiles.h).
#include "CProfileBuilder.h"

#include "CPfKeyMap.h"
#include "CPfNoteDetection.h"
#include "CPfNoteMap.h"
#include "CProfResults.h"
#include "KeyProfiles.h"
#include "ProfileProgressContext.h"

void CProfileBuilder::EstimateKey(const PROFILE_PROGRESS_CONTEXT* context, CPfNoteMap* notes,
                                  CProfResults* results) const
{
    if (ProfileStopRequested(context) || results == nullptr)
        return;
    CPfKeyMap histogram;
    if (notes != nullptr) {
        for (int i = 0; i < notes->GetCount(); ++i) {
            CPfNoteDetection* note = nullptr;
            if (notes->GetAt(i, &note) == 0)
                histogram.AddNote(note->GetIndex());
        }
    }
    histogram.Normalize();
    WORD key = 0;
    WORD mode = kKeyModeNone;
    ChooseKey(histogram, g_minorKeyProfile, g_majorKeyProfile, &key, &mode);
    results->SetKey(key, mode);
}
