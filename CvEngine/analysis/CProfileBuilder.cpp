/*
 * Raises the flag that a running analysis polls.
 */
#include "CProfileBuilder.h"

CProfileBuilder::CProfileBuilder() = default;

CProfileBuilder::~CProfileBuilder() = default;

void CProfileBuilder::Cancel()
{
    // Relaxed order suffices, as the flag publishes no other data.
    m_cancel.store(1, std::memory_order_relaxed);
}
