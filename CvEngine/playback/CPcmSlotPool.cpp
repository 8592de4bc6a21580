#include "CPcmSlotPool.h"

#include <new>

#include "CMemBuffer.h"

namespace {
constexpr SIZE_T kChunkBytes = CPcmSlotPool::kBlockBytes * CPcmSlotPool::kChunkBlocks;
}

CPcmSlotPool& CPcmSlotPool::Instance()
{
    // Never destroyed: a bank released late in the process's exit still gives its block back
    // to a live pool (the pages go with the process).
    static CPcmSlotPool* s_pool = new CPcmSlotPool();
    return *s_pool;
}

CPcmSlotPool::~CPcmSlotPool()
{
    CSingleThreadLock lock(&m_token);
    ReleaseChunks();
}

void CPcmSlotPool::ReleaseChunks()
{
    for (void* chunk : m_chunks)
        CMemBuffer::ReleasePages(chunk, kChunkBytes);
    m_chunks.clear();
    m_free.clear();
}

void* CPcmSlotPool::Take()
{
    for (;;) {
        {
            CSingleThreadLock lock(&m_token);
            if (!m_free.empty()) {
                ++m_inUse;
                void* block = m_free.back();
                m_free.pop_back();
                return block;
            }
        }
        BYTE* chunk = static_cast<BYTE*>(CMemBuffer::AllocatePages(kChunkBytes, TRUE));
        if (chunk == nullptr)
            return nullptr;
        CSingleThreadLock lock(&m_token);
        try {
            // Room for every block mapped, so that Give never allocates.
            m_free.reserve((m_chunks.size() + 1) * kChunkBlocks);
            m_chunks.push_back(chunk);
        } catch (const std::bad_alloc&) {
            CMemBuffer::ReleasePages(chunk, kChunkBytes);
            return nullptr;
        }
        for (int i = kChunkBlocks - 1; i >= 0; --i)
            m_free.push_back(chunk + SIZE_T(i) * kBlockBytes); // reserved: no allocation
    }
}

void CPcmSlotPool::Give(void* block)
{
    if (block == nullptr)
        return;
    CSingleThreadLock lock(&m_token);
    --m_inUse;
    m_free.push_back(block); // within the capacity reserved when its chunk was mapped
    if (m_inUse == 0)
        ReleaseChunks();
}

LONGLONG CPcmSlotPool::GetInUseCount()
{
    CSingleThreadLock lock(&m_token);
    return m_inUse;
}

LONGLONG CPcmSlotPool::GetFreeCount()
{
    CSingleThreadLock lock(&m_token);
    return LONGLONG(m_free.size());
}

LONGLONG CPcmSlotPool::GetMappedCount()
{
    CSingleThreadLock lock(&m_token);
    return LONGLONG(m_chunks.size()) * kChunkBlocks;
}
