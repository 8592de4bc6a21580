/*
 * Shows one library item in a form driven by a single table, kFields, from which the controls are
 * built, filled and written back. The constructor only builds; OnInitDialog must follow it to load
 * the previewer and the texts. Tapping, doubling, halving and leaving the tempo edit go through
 * SetBpm, which clamps and formats, while auto detection sets the text directly. accept writes the
 * edited fields into the item and leaves the commit to the caller.
 */
#include "CCatItemPropDlg.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

#include "CatFields.h"
#include "DialogButtons.h"
#include "EngineQuery.h"
#include "ICatDisplayItem.h"
#include "ICatPreviewer.h"
#include "seams/Clock.h"

namespace {

// One row of the form. The id becomes the control's object name, by which Edit and findChild get
// it back; edited picks a line edit over a label, and digitsOnly limits that edit to digits or
// nothing.
struct FieldControl {
    int id;
    const char* label;
    DWORD field;
    bool edited;
    bool digitsOnly;
};

// In the order the fields are written back on OK (edited ones), then the shown ones.
constexpr FieldControl kFields[] = {
    {CCatItemPropDlg::kIdTitle, "Title:", CATFIELD_SONG_TITLE, true, false},
    {CCatItemPropDlg::kIdArtist, "Artist:", CATFIELD_ARTIST_NAME, true, false},
    {CCatItemPropDlg::kIdAlbum, "Album:", CATFIELD_ALBUM_NAME, true, false},
    {CCatItemPropDlg::kIdComposer, "Composer:", CATFIELD_COMPOSER, true, false},
    {CCatItemPropDlg::kIdGenre, "Genre:", CATFIELD_GENRE, true, false},
    {CCatItemPropDlg::kIdYear, "Year:", CATFIELD_YEAR, true, true},
    {CCatItemPropDlg::kIdRating, "Rating:", CATFIELD_RATING, true, true},
    {CCatItemPropDlg::kIdComments, "Comments:", CATFIELD_COMMENTS, true, false},
    {CCatItemPropDlg::kIdLabel, "Label:", CATFIELD_LABEL, true, false},
    {CCatItemPropDlg::kIdUser1, "User 1:", CATFIELD_USER1, true, false},
    {CCatItemPropDlg::kIdUser2, "User 2:", CATFIELD_USER2, true, false},
    {CCatItemPropDlg::kIdBpm, "Beats Per Minute (BPM)", CATFIELD_BPM, true, false},
    {CCatItemPropDlg::kIdFileName, "File:", CATFIELD_FILE_NAME, false, false},
    {CCatItemPropDlg::kIdTime, "Time:", CATFIELD_DURATION, false, false},
    {CCatItemPropDlg::kIdDateAdded, "Date Added:", CATFIELD_DATE_ADDED, false, false},
    {CCatItemPropDlg::kIdBitrate, "Bitrate:", CATFIELD_BITRATE, false, false},
    {CCatItemPropDlg::kIdTrackNumber, "Track Number:", CATFIELD_TRACK_NUMBER, false, false},
};

// The 100-ns units of one millisecond of the monotonic clock.
constexpr int64_t kUnitsPerMs = 10000;
// A minute in 100-ns units: a mean beat interval in those units gives the beats per minute.
constexpr double kUnitsPerMinute = 600000000.0;

// A decimal number; an unparsable or empty text counts as 0.
double ParseBpm(const QString& text)
{
    // Blanks around the number are ignored. A text such as "abc" gives 0, which SetBpm then raises
    // to 40.00.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

}  // namespace

CCatItemPropDlg::CCatItemPropDlg(ICatDisplayItem* item, ICatPreviewer* previewer, const IClock& clock, QWidget* parent)
    : QDialog(parent), m_clock(clock)
{
    m_item.AssignRaw(item);
    m_previewer.AssignRaw(previewer);
    setObjectName(QStringLiteral("405"));
    setWindowTitle(QStringLiteral("Edit Tag"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const FieldControl& f : kFields) {
        QWidget* control = nullptr;
        if (f.edited) {
            auto* edit = new QLineEdit(this);
            if (f.digitsOnly)
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
            control = edit;
        } else {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);  // tags are never markup
            control = label;
        }
        control->setObjectName(QString::number(f.id));
        form->addRow(QString::fromUtf8(f.label), control);
    }
    layout->addLayout(form);
    m_bpm = Edit(kIdBpm);
    // The filter sees the edit's focus-out event, the moment at which a typed tempo is normalised.
    m_bpm->installEventFilter(this);

    auto button = [this](int id, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::number(id));
        // Push buttons in a dialog are auto-default unless told otherwise, and Return in a field
        // could then press one of these instead of OK.
        b->setAutoDefault(false);
        return b;
    };
    auto* tempo = new QGridLayout;
    auto* modeBpm = new QRadioButton(QStringLiteral("Beats Per Minute (BPM)"), this);
    modeBpm->setObjectName(QString::number(kIdModeBpm));
    auto* modeBeats = new QRadioButton(QStringLiteral("Number of Beats in Music File"), this);
    modeBeats->setObjectName(QString::number(kIdModeBeats));
    tempo->addWidget(modeBpm, 0, 0);
    tempo->addWidget(modeBeats, 1, 0);
    QPushButton* detect = button(kIdAutoDetect, "Auto Detect");
    QPushButton* tap = button(kIdTap, "Tap");
    QPushButton* twice = button(kIdDouble, "2x");
    QPushButton* half = button(kIdHalve, "1/2x");
    tempo->addWidget(detect, 0, 1);
    tempo->addWidget(tap, 0, 2);
    tempo->addWidget(twice, 0, 3);
    tempo->addWidget(half, 0, 4);
    layout->addLayout(tempo);
    connect(modeBpm, &QRadioButton::clicked, this, [this] { SetBpmMode(true); });
    connect(modeBeats, &QRadioButton::clicked, this, [this] { SetBpmMode(false); });
    connect(detect, &QPushButton::clicked, this, &CCatItemPropDlg::OnAutoDetect);
    connect(tap, &QPushButton::clicked, this, &CCatItemPropDlg::OnTap);
    connect(twice, &QPushButton::clicked, this, &CCatItemPropDlg::OnDouble);
    connect(half, &QPushButton::clicked, this, &CCatItemPropDlg::OnHalve);

    auto* preview = new QHBoxLayout;
    QPushButton* play = button(kIdPreview, "Preview");
    QPushButton* stop = button(kIdStop, "Stop");
    QPushButton* forward = button(kIdFastForward, "Fast Forward");
    preview->addWidget(play);
    preview->addWidget(stop);
    preview->addWidget(forward);
    layout->addLayout(preview);
    connect(play, &QPushButton::clicked, this, [this] {
        if (m_previewer)
            (void)m_previewer->Play();
    });
    connect(stop, &QPushButton::clicked, this, [this] {
        if (m_previewer)
            (void)m_previewer->Close();
    });
    connect(forward, &QPushButton::clicked, this, [this] {
        if (m_previewer)
            (void)m_previewer->SkipForward();
    });
    AddOkCancel(this, layout);
}

CCatItemPropDlg::~CCatItemPropDlg() = default;

QLineEdit* CCatItemPropDlg::Edit(int id) const
{
    return findChild<QLineEdit*>(QString::number(id));
}

void CCatItemPropDlg::OnInitDialog()
{
    if (!m_item)
        return;
    unsigned long id = 0;
    // The preview buttons pass no item id, so the previewer has to be given the item beforehand.
    if (m_previewer && SUCCEEDED(m_item->GetId(&id)))
        (void)m_previewer->SetItem(ULONG(id));
    for (const FieldControl& f : kFields) {
        CCVString text;
        if (m_item->GetFieldText(f.field, &text) == 0)
            continue;  // an unknown field keeps the empty text
        const QString value = frontend::ToQString(text);
        if (f.edited)
            Edit(f.id)->setText(value);
        else if (auto* label = findChild<QLabel*>(QString::number(f.id)))
            label->setText(value);
    }
    // The title is what is edited most: it takes the keys when the dialog opens.
    Edit(kIdTitle)->setFocus();
}

void CCatItemPropDlg::accept()
{
    // Closing first takes the focus from the BPM edit, which normalises a tempo typed there
    // before Return; the fields are written after that.
    QDialog::accept();
    if (!m_item)
        return;
    // The results are ignored, so one field that the item refuses does not keep the later ones
    // from being written.
    for (const FieldControl& f : kFields) {
        if (f.edited)
            (void)m_item->SetFieldText(f.field, frontend::ToCv(Edit(f.id)->text()));
    }
}

bool CCatItemPropDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bpm && event->type() == QEvent::FocusOut)
        NormalizeBpm();
    // The event is handed on rather than consumed, so the edit still does its own focus handling.
    return QDialog::eventFilter(watched, event);
}

void CCatItemPropDlg::SetBpm(double bpm)
{
    // For example 300 becomes 250.00 and 12 becomes 40.00. asprintf writes a decimal point
    // whatever the locale, which ParseBpm can read back.
    m_bpm->setText(QString::asprintf("%.2f", std::clamp(bpm, kBpmMin, kBpmMax)));
}

void CCatItemPropDlg::NormalizeBpm()
{
    SetBpm(ParseBpm(m_bpm->text()));
}

void CCatItemPropDlg::ScaleBpm(double factor)
{
    // Works from the text on display, so the clamp is not undone by the opposite button: 130
    // doubled gives 250.00, and halving that gives 125.00.
    SetBpm(ParseBpm(m_bpm->text()) * factor);
}

void CCatItemPropDlg::OnTap()
{
    // Moves the oldest tap to the back, where the new time overwrites it, so the array stays in
    // order from oldest to newest.
    std::rotate(m_taps.begin(), m_taps.begin() + 1, m_taps.end());
    m_taps.back() = m_clock.MonotonicMs() * kUnitsPerMs;
    int64_t sum = 0;
    int64_t count = 0;
    for (size_t i = 1; i < m_taps.size(); ++i) {
        // Empty slots lie before the first taps. A pair that touches one is skipped, which is why
        // a single tap yields no interval.
        if (!m_taps[i - 1] || !m_taps[i])
            continue;
        const int64_t interval = *m_taps[i] - *m_taps[i - 1];
        // A pause drops just its own interval; good intervals from before it still count towards
        // the mean until they are rotated out.
        if (interval >= kTapIntervalMin && interval <= kTapIntervalMax) {
            sum += interval;
            ++count;
        }
    }
    if (count == 0)
        return;
    // Example: taps 500 ms apart are 5,000,000 units apart, and 600,000,000 / 5,000,000 gives
    // 120.00.
    SetBpm(kUnitsPerMinute / double(sum / count));
}

void CCatItemPropDlg::OnAutoDetect()
{
    CCVString text;
    // A zero result leaves the typed text alone. A detected tempo is shown as it comes, without
    // the clamp, until the edit next loses the focus.
    if (m_item && m_item->GetFieldText(CATFIELD_DETECTED_BPM, &text) != 0)
        m_bpm->setText(frontend::ToQString(text));
}

void CCatItemPropDlg::SetBpmMode(bool bpm)
{
    // Disabling the edit does not clear it, so accept writes the tempo text in either mode.
    m_bpm->setEnabled(bpm);
    for (int id : {kIdAutoDetect, kIdTap, kIdDouble, kIdHalve}) {
        if (auto* b = findChild<QPushButton*>(QString::number(id)))
            b->setEnabled(bpm);
    }
}
