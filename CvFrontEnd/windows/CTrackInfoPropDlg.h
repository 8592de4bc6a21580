// The "Track Settings" dialog of one mix track: primary or overlay, overlay beat sync, blend
// mode and slice size, key adjustment. Key and blend changes are heard at once (committed
// without an undo step); OK records them as one undo step and applies the style changes;
// Cancel puts back the track as it was when the dialog opened.
#pragma once

#include <QDialog>
#include <QString>

#include "CSmartPtr.h"
#include "WinTypes.h"

class CTrackInfo;
class IMixManager;
class IUnknown;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class CTrackInfoPropDlg final : public QDialog {
    Q_OBJECT
public:
    // Control ids (each control's objectName is its id).
    enum : int {
        kIdTitle = 1096, kIdPrimary = 1186, kIdOverlay = 1187, kIdBeatSync = 1189,
        kIdBlend = 1104, kIdSlice = 1105, kIdKey = 1168, kIdKeySpin = 1169,
    };
    // Blend words: beat slicing has bit 0 (slice size in bits 8 and up), turntable style is 4.
    static constexpr DWORD kBlendBeatSlicer = 1;
    static constexpr DWORD kBlendTurntable = 4;
    static constexpr float kKeyLimit = 12.0f;

    // Makes the opening edit copy of trackId through the engine's mix manager (engine is
    // AddRef'd); without it the dialog shows empty controls and changes nothing.
    CTrackInfoPropDlg(LONG trackId, IUnknown* engine, QWidget* parent = nullptr);
    ~CTrackInfoPropDlg() override;

    // The track's title the opener fills in (CCvEngineMgr::GetTrackTitle) before DoModal.
    QString m_title;

    // Initialises the controls (false without an edit copy) and runs modally: 1 IDOK, 2 IDCANCEL.
    int DoModal();
    // Fills the controls from the opening copy; false without one. DoModal calls it.
    bool OnInitDialog();

    void accept() override;  // OK
    void reject() override;  // Cancel

    // The live changes (the controls' signals call them; public for tests).
    void OnKeyEditFinished();
    void OnKeySpin(int delta);
    void OnBlendChanged();
    void OnSliceChanged();
    void OnStyleClicked();

    float KeyAdjustment() const { return m_key; }
    // The blend word the controls choose now.
    DWORD BlendWord() const;

private:
    void Apply(BOOL recordUndo);
    void EnableBlendControls();
    void ShowKey();

    CSmartPtr<IUnknown> m_engine;
    CSmartPtr<IMixManager> m_mix;
    CSmartPtr<CTrackInfo> m_openingCopy;  // given back to the mix manager on destruction
    LONG m_trackId;
    float m_key = 0.0f;
    bool m_initialPrimary = false;
    bool m_initialOverlay = false;
    bool m_initialBeatSync = false;
    bool m_changed = false;
    bool m_inited = false;

    QLabel* m_titleLabel;
    QRadioButton* m_primary;
    QRadioButton* m_overlay;
    QCheckBox* m_beatSync;
    QComboBox* m_blend;
    QComboBox* m_slice;
    QLineEdit* m_keyEdit;
    QSpinBox* m_keySpin;
};
