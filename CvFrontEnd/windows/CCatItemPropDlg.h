// "Edit Tag": edits the text fields and the tempo of one library item, with preview buttons
// and a tap-tempo button. The dialog changes only the item object (on OK); committing it to the
// library is the caller's job. Cancel writes nothing.
//
// Tempo: the BPM text is normalised when the edit loses the focus and by "2x" / "1/2x" (a
// number clamped to kBpmMin..kBpmMax, "%.2f"). "Tap" keeps the last kTapCount tap times of the
// monotonic clock; the mean of the neighbouring intervals inside kTapIntervalMin..kTapIntervalMax
// gives the tempo, so a first tap, a pause or a double click changes nothing.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>

#include "CSmartPtr.h"

class IClock;
class ICatDisplayItem;
class ICatPreviewer;
class QLineEdit;
class QPushButton;

class CCatItemPropDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdFileName = 1040,
        kIdTitle = 1095,
        kIdArtist = 1005,
        kIdAlbum = 1004,
        kIdComposer = 1047,
        kIdGenre = 1042,
        kIdYear = 1116,
        kIdRating = 1086,
        kIdComments = 1032,
        kIdLabel = 1046,
        kIdUser1 = 1109,
        kIdUser2 = 1110,
        kIdBpm = 1013,
        kIdTime = 1103,
        kIdDateAdded = 1033,
        kIdBitrate = 1012,
        kIdTrackNumber = 1106,
        kIdAutoDetect = 1008,
        kIdTap = 1102,
        kIdDouble = 40009,
        kIdHalve = 40008,
        kIdPreview = 40014,
        kIdStop = 40016,
        kIdFastForward = 40015,
        kIdModeBpm = 1085,
        kIdModeBeats = 1084,
    };
    static constexpr double kBpmMin = 40.0;
    static constexpr double kBpmMax = 250.0;
    static constexpr int kTapCount = 8;
    // Tap intervals that count, in 100-ns units: just over 0.2 s to just under 1.7 s.
    static constexpr int64_t kTapIntervalMin = 2000001;
    static constexpr int64_t kTapIntervalMax = 16999999;

    // item is required; previewer may be null (the preview buttons then do nothing). Both are
    // held with a reference of their own for the dialog's life. clock must outlive the dialog.
    CCatItemPropDlg(ICatDisplayItem* item, ICatPreviewer* previewer, const IClock& clock, QWidget* parent = nullptr);
    ~CCatItemPropDlg() override;

    // Loads the item into the previewer and fills every control whose field the item knows.
    void OnInitDialog();
    // Closes with OK, then writes the edited fields back into the item.
    void accept() override;

    void NormalizeBpm();
    void OnTap();
    void OnDouble() { ScaleBpm(2.0); }
    void OnHalve() { ScaleBpm(0.5); }
    void OnAutoDetect();
    // The tempo mode option buttons: BPM enables the tempo controls, beats count disables them.
    void SetBpmMode(bool bpm);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ScaleBpm(double factor);
    void SetBpm(double bpm);
    QLineEdit* Edit(int id) const;

    CSmartPtr<ICatDisplayItem> m_item;
    CSmartPtr<ICatPreviewer> m_previewer;
    const IClock& m_clock;
    // Tap times in 100-ns units, oldest first; empty slots have no value.
    std::array<std::optional<int64_t>, kTapCount> m_taps{};
    QLineEdit* m_bpm = nullptr;
};
