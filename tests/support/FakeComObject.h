// The common part of the engine fakes (EngineFakes.h): reference counting that never deletes
// (the fakes live on the test's stack and the count tells whether the code under test
// released what it took), QueryInterface over the fake's own interface and any further
// interfaces a test attaches, and the scripted answers.
//
// A method of a fake logs its name into the shared FakeEngineLog and then answers:
// - from its on<Method> function when the test set one (which also fills the outputs);
// - otherwise from answers[<Method>] when set;
// - otherwise S_OK for a method without pointer parameters, E_NOTIMPL for one with them (its
//   outputs would be unset).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FakeEngine.h"
#include "Unknown.h"

class FakeComObject {
public:
    explicit FakeComObject(FakeEngineLog& log, const IID& iid) : m_log(log), m_iid(iid) {}
    virtual ~FakeComObject() = default;

    // Scripted results by method name (HRESULT, or the LONG/BOOL a method returns).
    std::map<std::string, HRESULT> answers;
    // QueryInterface(iid) on this fake also hands out object (not owned).
    void Attach(const IID& iid, IUnknown* object) { m_more.emplace_back(iid, object); }
    // References taken and not yet released.
    int References() const { return m_refs; }
    FakeEngineLog& Log() { return m_log; }

protected:
    HRESULT FakeQueryInterface(IUnknown* self, REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == m_iid) {
            ++m_refs;
            *ppv = self;
            return S_OK;
        }
        for (const auto& [iid, object] : m_more) {
            if (iid == riid) {
                object->AddRef();
                *ppv = object;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }
    ULONG FakeAddRef() { return static_cast<ULONG>(++m_refs); }
    ULONG FakeRelease() { return static_cast<ULONG>(--m_refs); }

    void Record(const char* name) { m_log.Add(name); }
    HRESULT Answer(const char* name, HRESULT fallback) const
    {
        auto it = answers.find(name);
        return it == answers.end() ? fallback : it->second;
    }

private:
    FakeEngineLog& m_log;
    IID m_iid;
    std::vector<std::pair<IID, IUnknown*>> m_more;
    int m_refs = 0;
};
