// The transition templates of the transitions file ("transitions.xml" in the program folder),
// read once at start-up, and which of them is the default.
//
// File format (XML): root element "transitions"; the first "transition" element and every
// element after it (whatever its name) is one template with the child elements "name" (text),
// "beatmix", "overlap", "pause" and "default" (only the exact text "yes" means true), and
// "outro" and "intro", each holding "marker" elements with the attributes "gain" and "offset"
// (decimal numbers; offset in beats) and "type" ("treble", "midrange" or "bass"; otherwise a
// volume point). A missing or unreadable number counts as 0.
//
// Not thread-safe: loaded and queried on the mix manager's thread.
#pragma once

#include <cstddef>

#include "CCVString.h"
#include "CSmartPtr.h"
#include "CTransTemplate.h"
#include "CVectorArray.h"
#include "WinTypes.h"

// Load results besides S_OK.
// The document is well-formed but holds no "transitions" element with a "transition" child.
constexpr HRESULT CV_S_TRANSITIONS_NONE = S_FALSE;
// The file cannot be opened.
constexpr HRESULT CV_E_TRANSITIONS_NOFILE = static_cast<HRESULT>(0x80070002u);
// The text is not a well-formed document (this includes an empty file) or nests deeper than
// kTransitionsMaxDepth.
constexpr HRESULT CV_E_TRANSITIONS_MALFORMED = static_cast<HRESULT>(0x8007000Du);

// Deepest element nesting accepted; the file needs 4 levels. The XML reader recurses once per
// level, so deeper input is refused before it is parsed.
constexpr int kTransitionsMaxDepth = 64;

class CTransTemplateMgr {
public:
    CTransTemplateMgr() = default;
    // Releases the templates.
    virtual ~CTransTemplateMgr() = default;
    CTransTemplateMgr(const CTransTemplateMgr&) = delete;
    CTransTemplateMgr& operator=(const CTransTemplateMgr&) = delete;

    // Sets the default index to defaultIndex, drops any templates read before and reads the
    // file. While the default index is -1, the first template marked default becomes it.
    // S_OK (templates read), CV_S_TRANSITIONS_NONE, CV_E_TRANSITIONS_NOFILE or
    // CV_E_TRANSITIONS_MALFORMED; the list is empty after the last three.
    HRESULT Load(const CCVString& path, LONG defaultIndex);
    // As Load, from text in memory (size bytes; text after a 0 byte is not read).
    HRESULT LoadFromText(const char* text, size_t size, LONG defaultIndex);

    LONG GetCount() const { return m_templates.GetCount(); }
    // FALSE past the end (or for a negative index or NULL out).
    BOOL GetName(LONG index, CCVString* out) const;
    // The template with a new reference held by *out; FALSE past the end.
    BOOL GetAt(LONG index, CSmartPtr<CTransTemplate>* out) const;
    // The first template whose name equals name (case-sensitive); FALSE when none.
    BOOL FindByName(const CCVString& name, CSmartPtr<CTransTemplate>* out) const;
    // GetAt with the default index; FALSE when it is -1 or past the end.
    BOOL GetDefault(CSmartPtr<CTransTemplate>* out) const;
    LONG GetDefaultIndex() const { return m_defaultIndex; }
    void SetDefaultIndex(LONG index) { m_defaultIndex = index; }
    // The index of the first template with pause set; FALSE when none.
    BOOL FindPauseTemplate(LONG* index) const;

private:
    LONG m_defaultIndex = -1;
    CVectorArray<CSmartPtr<CTransTemplate>> m_templates;
};
