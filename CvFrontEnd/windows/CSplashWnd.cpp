/*
 * Shows a splash window and removes it by timer, with s_current as the one record of which splash
 * is live. Enable must have allowed it before Show does anything. The constructor starts the
 * timer, and its first tick calls Hide, which clears s_current, hides the window and leaves the
 * deletion to the event loop.
 */
#include "CSplashWnd.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include "GdiTypes.h"
#include "ResourcePictures.h"
#include "Skin.h"

namespace {

constexpr int kSplashPicture = 149;
constexpr int kVersionColor = 25;
const QPoint kVersionAt(6, 138);

bool s_enabled = false;
QString s_versionText;
CSplashWnd* s_current = nullptr;

// An ellipse given by two corners in any order (right and bottom exclusive).
QRegion Ellipse(int x1, int y1, int x2, int y2)
{
    return QRegion(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1)),
                   QRegion::Ellipse);
}

// A QRect made from two points includes the second one, hence the 1 taken off: Box(0, 0, 10, 10)
// covers 10 by 10 pixels.
QRegion Box(int left, int top, int right, int bottom)
{
    return QRegion(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

}  // namespace

void CSplashWnd::Enable(bool enable, const QString& versionText)
{
    // This affects later calls of Show and later paints; a splash already on screen is not
    // removed.
    s_enabled = enable;
    s_versionText = versionText;
}

bool CSplashWnd::IsEnabled()
{
    return s_enabled;
}

CSplashWnd* CSplashWnd::Current()
{
    return s_current;
}

void CSplashWnd::Show(QWidget* parent)
{
    if (!s_enabled || s_current != nullptr)
        return;
    QImage picture = respic::LoadPicture(InitSkin().ProgramFolder(), kSplashPicture);
    // s_current is still null here, so a later Show can try again.
    if (picture.isNull())
        return;
    s_current = new CSplashWnd(parent, std::move(picture));
    s_current->show();
}

void CSplashWnd::Hide()
{
    // Clearing the pointer first makes a repeated Hide do nothing and lets Show create a new
    // splash while the old one awaits deletion.
    CSplashWnd* splash = std::exchange(s_current, nullptr);
    if (splash == nullptr)
        return;
    QWidget* owner = splash->parentWidget();
    // A hidden splash waiting for its deletion must not fire later and hide the next one.
    splash->m_timer.stop();
    // Hide may run inside the splash's own timer event: the object goes when that has returned.
    splash->hide();
    splash->deleteLater();
    if (owner)
        owner->update();
}

QRegion CSplashWnd::RoundedRegion(int w, int h)
{
    const int r = kCornerRadius, d = 2 * r;
    // Two overlapping boxes form a cross that leaves the corners open, and the four ellipses fill
    // them. For a width of 300 the boxes cover columns 25 to 273 and 0 to 298.
    QRegion region = Box(r, 0, w - r - 1, h - 1) | Box(0, r, w - 1, h - r - 1);
    region |= Ellipse(-1, -1, d, d);
    region |= Ellipse(w, -1, w - d - 1, d);
    region |= Ellipse(-1, h, d, h - d - 1);
    region |= Ellipse(w - d - 1, h - d - 1, w, h);
    return region;
}

CSplashWnd::CSplashWnd(QWidget* parent, QImage picture) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
                                                          m_picture(std::move(picture))
{
    setFixedSize(m_picture.size());
    setCursor(Qt::ArrowCursor);
    setMask(RoundedRegion(width(), height()));
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->geometry().center() - rect().center());
    m_timer.start(kShowMs, this);
}

CSplashWnd::~CSplashWnd()
{
    // A parent that deletes its children bypasses Hide, so the pointer is cleared here. The
    // comparison protects a newer splash when an old one is deleted late.
    if (s_current == this)
        s_current = nullptr;
}

void CSplashWnd::Paint(QPainter& painter) const
{
    painter.drawImage(0, 0, m_picture);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    painter.setFont(font);
    painter.setPen(ToQColor(GetSkinColor(kVersionColor)));
    painter.setBackgroundMode(Qt::TransparentMode);
    // The rectangle has the window's full size but starts at kVersionAt, so it reaches past the
    // edges and the window clips it.
    painter.drawText(QRect(kVersionAt, size()), Qt::AlignLeft | Qt::AlignTop, s_versionText);
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Paint(painter);
}

void CSplashWnd::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    m_timer.stop();
    if (s_current == this)
        Hide();
}
