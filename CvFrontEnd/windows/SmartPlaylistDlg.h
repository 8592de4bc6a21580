// The smart playlist generator: which library items make the new playlist (a category, a
// tempo range, a field text, a count). It fills a GeneratePlaylistOptions record; the opener
// then generates the playlist from it.
#pragma once

#include <QDialog>
#include <QString>

#include "GeneratePlaylist.h"

class ICvEngine;
class IUiPrompts;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class SmartPlaylistDlg final : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdUseCategory = 1245, kIdCategory = 1242,
        kIdUseTempo = 1246, kIdTempoLow = 1248, kIdTempoLowSpin = 1249, kIdTempoHigh = 1251, kIdTempoHighSpin = 1252,
        kIdUseText = 1253, kIdTextField = 1254, kIdText = 1255,
        kIdUseLimit = 1256, kIdLimit = 1257, kIdLimitSpin = 1258,
    };
    // The numbers typed into the dialog must lie in this range.
    static constexpr int kMinNumber = 1;
    static constexpr int kMaxNumber = 999;

    // engine: its category manager fills the category box (sorted by name); may be null.
    // prompts: where a refused number is reported.
    SmartPlaylistDlg(ICvEngine* engine, IUiPrompts& prompts, QWidget* parent = nullptr);

    void FillCategories();
    // Validates the three numbers (a refused one is reported, its field gets the focus and
    // the dialog stays open), then fills m_options from the ticked boxes and closes with IDOK.
    void OnOK();

    int m_bpmLow = 100;
    int m_bpmHigh = 120;
    QString m_text;
    int m_count = 25;
    QString m_categoryName;
    GeneratePlaylistOptions m_options;

private:
    // The number in edit within kMinNumber..kMaxNumber, else reports it and answers false.
    bool ReadNumber(QLineEdit* edit, int* value);
    QLineEdit* NumberEdit(int id, int spinId, int value);

    ICvEngine* m_engine;
    IUiPrompts& m_prompts;
    QCheckBox* m_useCategory;
    QComboBox* m_category;
    QCheckBox* m_useTempo;
    QLineEdit* m_tempoLow = nullptr;
    QLineEdit* m_tempoHigh = nullptr;
    QCheckBox* m_useText;
    QComboBox* m_textField;
    QLineEdit* m_textEdit;
    QCheckBox* m_useLimit;
    QLineEdit* m_limit = nullptr;
};
