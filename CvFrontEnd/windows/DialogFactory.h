// Dialogs that are built elsewhere are asked for by name through this seam, so the windows
// that show them can be built and tested without them. A dialog nobody registered answers
// Cancel and changes nothing.
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>

class QWidget;

// What a dialog returns: its button and the values it edited (by name).
struct DialogResult {
    int button = 2;  // the classic IDCANCEL
    QVariantMap values;
};

class IDialogFactory {
public:
    virtual ~IDialogFactory() = default;
    // Runs the dialog called name modally over parent with the given starting values.
    virtual DialogResult Run(const QString& name, QWidget* parent, const QVariantMap& values) = 0;
};

// Dialog names the windows use.
inline const QString kDialogVideoBadPerformance = QStringLiteral("VideoBadPerformance");

class DialogFactory final : public IDialogFactory {
public:
    using Runner = std::function<DialogResult(QWidget* parent, const QVariantMap& values)>;
    void Register(const QString& name, Runner runner) { m_runners[name] = std::move(runner); }

    DialogResult Run(const QString& name, QWidget* parent, const QVariantMap& values) override
    {
        auto it = m_runners.find(name);
        if (it == m_runners.end())
            return {};
        return it->second(parent, values);
    }

private:
    std::map<QString, Runner> m_runners;
};
