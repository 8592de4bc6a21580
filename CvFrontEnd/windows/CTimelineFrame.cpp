#include "CTimelineFrame.h"

CTimelineFrame::CTimelineFrame(QWidget* parent) : CFramePane(kControlId, parent)
{
    setObjectName(QStringLiteral("TimelineFrame"));
}

void CTimelineFrame::SetDisplayType(int type)
{
    m_displayType = type;
    Record(QStringLiteral("SetDisplayType %1").arg(type));
    update();
}

void CTimelineFrame::SetSnapEnabled(bool on)
{
    m_snapEnabled = on;
    Record(QStringLiteral("SetSnapEnabled %1").arg(on ? 1 : 0));
}

void CTimelineFrame::SetSnapGrid(int code)
{
    m_snapGrid = code;
    Record(QStringLiteral("SetSnapGrid %1").arg(code));
}
