/*
 * Edits one track's key, blend and style through edit copies made by the mix manager. The
 * constructor takes an opening copy, which fills the controls and serves as the state that Cancel
 * commits again. A key or blend change goes through its handler to Apply, which writes both values
 * to a fresh copy and commits it. Style and beat sync wait for OK. Until OnInitDialog has
 * succeeded, the handlers, OK and Cancel leave the track alone.
 */
#include "CTrackInfoPropDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "CItemIdList2.h"
#include "CTrackInfo.h"
#include "ClipboardFormatNames.h"
#include "DecimalText.h"
#include "IMixManager.h"
#include "ITrackDisplayItem.h"
#include "StringTable.h"

namespace {

constexpr int kIdsBeatSlicer = 2111;
constexpr int kIdsTurntable = 2256;
constexpr int kIdsKeyFormat = 2218;

// The slice sizes: string id and item data (bit 0 = beat slicing, size in bits 8 and up).
struct SliceChoice {
    int stringId;
    DWORD data;
};
// Entry 0 has no size bits and is the fallback choice. In the others the size sits above the
// slicing bit: 0x0401 is size 4 with bit 0 set.
constexpr SliceChoice kSlices[] = {
    {2263, 0x0001}, {2257, 0x0101}, {2258, 0x0201}, {2259, 0x0401},
    {2260, 0x0801}, {2261, 0x1001}, {2262, 0x2001},
};

// Masks tested against styleFlags of the track's settings.
constexpr DWORD kStylePrimary = 1u << 16;
constexpr DWORD kStyleOverlay = 1u << 17;
constexpr DWORD kStyleBeatSync = 1u << 1;

QString Id(int id) { return QString::number(id); }

// Keeps the key within -12 to 12, so 15 becomes 12. NaN must be caught first because std::clamp
// would hand it back unchanged; infinities also become 0 here rather than a limit.
float ClampKey(float key)
{
    if (!std::isfinite(key))
        return 0.0f;
    return std::clamp(key, -CTrackInfoPropDlg::kKeyLimit, CTrackInfoPropDlg::kKeyLimit);
}

}  // namespace

CTrackInfoPropDlg::CTrackInfoPropDlg(LONG trackId, IUnknown* engine, QWidget* parent)
    : QDialog(parent), m_trackId(trackId)
{
    setObjectName(Id(422));
    setWindowTitle(QStringLiteral("Track Settings"));
    m_engine.AssignRaw(engine);
    void* p = nullptr;
    // QueryInterface returns a reference already counted, so the smart pointer takes it over
    // without adding another.
    if (m_engine && SUCCEEDED(m_engine->QueryInterface(IID_IMixManager, &p)) && p)
        m_mix = CSmartPtr<IMixManager>(static_cast<IMixManager*>(p));
    if (m_mix) {
        CTrackInfo* copy = nullptr;
        if (SUCCEEDED(m_mix->CreateEditTrack(trackId, &copy)) && copy)
            m_openingCopy = CSmartPtr<CTrackInfo>(copy);
    }

    m_titleLabel = new QLabel(this);
    m_primary = new QRadioButton(QStringLiteral("Primary Track"), this);
    m_overlay = new QRadioButton(QStringLiteral("Overlay Track"), this);
    m_beatSync = new QCheckBox(QStringLiteral("Beat sync with Master Tempo (Overlays only)"), this);
    m_blend = new QComboBox(this);
    m_slice = new QComboBox(this);
    m_keyEdit = new QLineEdit(this);
    m_keySpin = new QSpinBox(this);
    // The range has to reach both sides of 0, since the box rests at 0 and each arrow must be able
    // to move away from it.
    m_keySpin->setRange(-1000000, 1000000);
    m_keySpin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_keySpin->setFixedWidth(m_keySpin->sizeHint().height());
    m_titleLabel->setObjectName(Id(kIdTitle));
    m_primary->setObjectName(Id(kIdPrimary));
    m_overlay->setObjectName(Id(kIdOverlay));
    m_beatSync->setObjectName(Id(kIdBeatSync));
    m_blend->setObjectName(Id(kIdBlend));
    m_slice->setObjectName(Id(kIdSlice));
    m_keyEdit->setObjectName(Id(kIdKey));
    m_keySpin->setObjectName(Id(kIdKeySpin));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_primary);
    layout->addWidget(m_overlay);
    layout->addWidget(m_beatSync);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Blend Beats Using:"), m_blend);
    form->addRow(QStringLiteral("Slice Size:"), m_slice);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(m_keyEdit);
    keyRow->addWidget(m_keySpin);
    keyRow->addWidget(new QLabel(QStringLiteral("semitones"), this));
    form->addRow(QStringLiteral("Key Adjustment:"), keyRow);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // These signals are connected while the combo boxes are still empty, so filling them later
    // already calls the handlers; m_inited holds those calls back.
    connect(m_keyEdit, &QLineEdit::editingFinished, this, &CTrackInfoPropDlg::OnKeyEditFinished);
    connect(m_keySpin, &QSpinBox::valueChanged, this, [this](int value) {
        if (value == 0)
            return;
        // The arrows step away from 0 and the box goes back to 0 at once: up is one step up.
        const int delta = -value;
        // An up click gives value 1 and delta -1, and OnKeySpin subtracts the delta, so a key of
        // 2.5 becomes 3.5. The box is back at 0 before the handler runs, ready for the next step.
        const QSignalBlocker block(m_keySpin);
        m_keySpin->setValue(0);
        OnKeySpin(delta);
    });
    connect(m_blend, &QComboBox::currentIndexChanged, this, [this] { OnBlendChanged(); });
    connect(m_slice, &QComboBox::currentIndexChanged, this, [this] { OnSliceChanged(); });
    // clicked comes from the user and not from setChecked, so OnInitDialog has to set the beat
    // sync box's enabled state itself.
    connect(m_primary, &QRadioButton::clicked, this, &CTrackInfoPropDlg::OnStyleClicked);
    connect(m_overlay, &QRadioButton::clicked, this, &CTrackInfoPropDlg::OnStyleClicked);
}

CTrackInfoPropDlg::~CTrackInfoPropDlg()
{
    // The copy goes back while both pointers are still held; the members drop their own references
    // only after this body.
    if (m_openingCopy && m_mix)
        m_mix->ReleaseEditTrack(m_openingCopy.Get());
}

int CTrackInfoPropDlg::DoModal()
{
    // The result is not checked: if initialising fails, the dialog still opens, with m_inited
    // false.
    OnInitDialog();
    return exec();
}

bool CTrackInfoPropDlg::OnInitDialog()
{
    if (!m_openingCopy)
        return false;
    TRACKINFO_SETTINGS settings{};
    settings.size = sizeof(TRACKINFO_SETTINGS);
    if (FAILED(m_openingCopy->GetSettings(&settings)))
        return false;
    // The opening states are kept so that accept can send only what differs from them.
    m_initialPrimary = (settings.styleFlags & kStylePrimary) != 0;
    m_initialOverlay = (settings.styleFlags & kStyleOverlay) != 0;
    m_initialBeatSync = (settings.styleFlags & kStyleBeatSync) != 0;
    m_primary->setChecked(m_initialPrimary);
    m_overlay->setChecked(m_initialOverlay);
    m_beatSync->setChecked(m_initialBeatSync);
    m_beatSync->setEnabled(m_overlay->isChecked());
    m_titleLabel->setText(m_title);
    m_key = ClampKey(settings.keyAdjustment);
    ShowKey();

    const DWORD blend = settings.blendMode;
    m_blend->addItem(FrontEndString(kIdsBeatSlicer), QVariant::fromValue<uint>(kBlendBeatSlicer));
    m_blend->addItem(FrontEndString(kIdsTurntable), QVariant::fromValue<uint>(kBlendTurntable));
    // A blend word of 0 counts as beat slicing. If bits 0 and 2 are both set, the second test runs
    // later and turntable wins.
    if ((blend & 1u) != 0 || blend == 0)
        m_blend->setCurrentIndex(0);
    if ((blend & 4u) != 0)
        m_blend->setCurrentIndex(1);
    for (const SliceChoice& slice : kSlices)
        m_slice->addItem(FrontEndString(slice.stringId), QVariant::fromValue<uint>(slice.data));
    m_slice->setCurrentIndex(0);
    // Bit 0 is masked out because every entry has it and would otherwise match any slicing word.
    // For 0x0401 only entry 3 matches; for 0x0001 none does and entry 0 stays. With several size
    // bits set, the last match wins.
    for (int i = 1; i < int(std::size(kSlices)); ++i) {
        if ((blend & kSlices[i].data & ~1u) != 0)
            m_slice->setCurrentIndex(i);
    }
    EnableBlendControls();
    // Set last, so that the index changes made while filling the boxes do not commit anything to
    // the track.
    m_inited = true;
    return true;
}

// The slice data already includes bit 0, so it is the whole word: slicing with size 4 gives
// 0x0401. Turntable gives 4 and ignores the slice box. Empty boxes give 0.
DWORD CTrackInfoPropDlg::BlendWord() const
{
    const DWORD blend = m_blend->currentData().toUInt();
    if ((blend & 1u) != 0)
        return m_slice->currentData().toUInt();
    return blend;
}

// Slice size and key can be edited only under beat slicing. Disabling the key controls does not
// clear m_key, which Apply still sends.
void CTrackInfoPropDlg::EnableBlendControls()
{
    const bool slicing = (m_blend->currentData().toUInt() & 1u) != 0;
    m_slice->setEnabled(slicing);
    m_keyEdit->setEnabled(slicing);
    m_keySpin->setEnabled(slicing);
}

void CTrackInfoPropDlg::ShowKey()
{
    m_keyEdit->setText(FrontEndFormat(kIdsKeyFormat, double(m_key)));
}

// Takes a new edit copy each time, so the commit starts from the track's present state and not
// from the opening one, which reject needs unchanged. Key and blend are always written together.
// The new copy is given back whether or not its id could be read.
void CTrackInfoPropDlg::Apply(BOOL recordUndo)
{
    if (!m_mix || !m_openingCopy)
        return;
    CTrackInfo* raw = nullptr;
    if (FAILED(m_mix->CreateEditTrack(m_trackId, &raw)) || !raw)
        return;
    const CSmartPtr<CTrackInfo> copy(raw);
    copy->SetKeyAdjustment(m_key);
    copy->SetBlendMode(BlendWord());
    LONG editId = -1;
    if (SUCCEEDED(copy->GetEditId(&editId))) {
        CItemIdList2 ids(kEditTrackIdsFormat);
        ids.Add(editId);
        m_mix->CommitEditTracks(&ids, recordUndo);
    }
    m_mix->ReleaseEditTrack(copy.Get());
}

void CTrackInfoPropDlg::OnKeyEditFinished()
{
    if (!m_inited)
        return;
    // Writing the clamped key back shows the value really in use, for example 12 after typing 15.
    // setText does not emit editingFinished, so this does not call itself again.
    m_key = ClampKey(ParseDecimal(m_keyEdit->text()));
    ShowKey();
    m_changed = true;
    Apply(FALSE);
}

void CTrackInfoPropDlg::OnKeySpin(int delta)
{
    if (!m_inited)
        return;
    m_key = ClampKey(m_key - float(delta));
    ShowKey();
    m_changed = true;
    Apply(FALSE);
}

void CTrackInfoPropDlg::OnBlendChanged()
{
    if (!m_inited)
        return;
    // The enabled state follows the new mode before the commit; the slice box keeps its choice for
    // a return to slicing.
    EnableBlendControls();
    m_changed = true;
    Apply(FALSE);
}

void CTrackInfoPropDlg::OnSliceChanged()
{
    if (!m_inited)
        return;
    m_changed = true;
    Apply(FALSE);
}

// Only the beat sync box reacts here; the style itself is sent by accept, so Cancel has no style
// change to take back.
void CTrackInfoPropDlg::OnStyleClicked()
{
    m_beatSync->setEnabled(m_overlay->isChecked());
}

void CTrackInfoPropDlg::accept()
{
    // m_inited implies an opening copy and therefore a mix manager, which is why m_mix is used
    // below without a test.
    if (m_inited) {
        // The key as typed counts even when the edit still has the focus.
        m_key = ClampKey(ParseDecimal(m_keyEdit->text()));
        Apply(TRUE);
        CItemIdList2 ids(kTrackIdsFormat);
        ids.Add(m_trackId);
        const bool primary = m_primary->isChecked();
        // The style is sent only if it differs from the opening one, and ahead of beat sync, so a
        // track just turned into an overlay is one before its sync is set.
        if (primary != m_initialPrimary) {
            if (primary)
                m_mix->MakePrimaryTracks(&ids);
            else
                m_mix->MakeOverlayTracks(&ids);
        }
        const bool sync = m_beatSync->isChecked();
        if (m_overlay->isChecked() && sync != m_initialBeatSync)
            m_mix->SetOverlayBeatSync(&ids, sync ? TRUE : FALSE);
    }
    QDialog::accept();
}

void CTrackInfoPropDlg::reject()
{
    // Only a live change needs undoing: committing the opening copy otherwise would throw away
    // what the engine changed on the track while the dialog was open (analysis results).
    if (m_inited && m_changed) {
        // Committing the untouched opening copy restores its key and blend without an undo step.
        // The copy is still held here, as only the destructor gives it back.
        LONG editId = -1;
        if (SUCCEEDED(m_openingCopy->GetEditId(&editId))) {
            CItemIdList2 ids(kEditTrackIdsFormat);
            ids.Add(editId);
            m_mix->CommitEditTracks(&ids, FALSE);
        }
    }
    QDialog::reject();
}
