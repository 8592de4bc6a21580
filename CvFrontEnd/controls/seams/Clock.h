// Time as the front end reads it: a monotonic count for delays and animations, and the wall
// clock for what is shown. Tests drive a ManualClock.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

#include <cstdint>

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds of a monotonic clock (never going back).
    virtual int64_t MonotonicMs() const = 0;
    virtual QDateTime NowUtc() const = 0;
};

class SystemClock final : public IClock {
public:
    SystemClock() { m_timer.start(); }
    int64_t MonotonicMs() const override { return m_timer.elapsed(); }
    QDateTime NowUtc() const override { return QDateTime::currentDateTimeUtc(); }

private:
    QElapsedTimer m_timer;
};

class ManualClock final : public IClock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)) : m_start(std::move(start)) {}
    int64_t MonotonicMs() const override { return m_ms; }
    QDateTime NowUtc() const override { return m_start.addMSecs(m_ms); }
    void Advance(int64_t ms) { m_ms += ms > 0 ? ms : 0; }

private:
    QDateTime m_start;
    int64_t m_ms = 0;
};
