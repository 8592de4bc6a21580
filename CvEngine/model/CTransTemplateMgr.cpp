#include "CTransTemplateMgr.h"

#include <tinyxml.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "AnsiText.h"
#include "CMarker.h"
#include "File.h"

namespace {

// Largest file read; the shipped one is a few kilobytes.
constexpr ULONGLONG kMaxFileBytes = 16u * 1024u * 1024u;

// An upper bound of the element nesting depth as the XML reader will see it, stopping as
// soon as it passes limit. It follows the reader's lexical rules: comments, CDATA, processing
// instructions and declarations nest nothing, and an attribute value in quotes may hold '<',
// '>' and "/>". Malformed input may be over-counted, never under-counted.
bool NestingWithin(const std::string& text, int limit)
{
    const size_t n = text.size();
    int depth = 0;
    size_t i = 0;
    auto skipPast = [&](const char* end) {
        const size_t at = text.find(end, i);
        i = at == std::string::npos ? n : at + std::strlen(end);
    };
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            i += 4;
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i += 9;
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0 ||
                   text.compare(i, 2, "</") == 0) {
            if (text[i + 1] == '/' && depth > 0)
                --depth;
            i += 2;
            skipPast(">");
        } else {
            // An opening tag: count it first, take it back only when it closes itself.
            if (++depth > limit)
                return false;
            ++i;
            bool selfClosing = false;
            while (i < n && text[i] != '>') {
                if (text[i] == '=') {
                    ++i;
                    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
                        ++i;
                    if (i < n && (text[i] == '"' || text[i] == '\'')) {
                        const char quote = text[i++];
                        while (i < n && text[i] != quote)
                            ++i;
                        if (i < n)
                            ++i;
                    }
                    continue;
                }
                if (text[i] == '<') // a new tag inside an unfinished one: count it too
                    break;
                selfClosing = text[i] == '/' && i + 1 < n && text[i + 1] == '>';
                ++i;
            }
            if (i < n && text[i] == '>')
                ++i;
            if (selfClosing)
                --depth;
        }
    }
    return true;
}

// The leading decimal number of an attribute; 0 when the attribute is missing, holds no
// number, or the number is out of range or not finite.
double ReadNumber(const TiXmlElement* element, const char* name)
{
    const char* text = element->Attribute(name);
    if (text == nullptr)
        return 0.0;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    if (*text == '+')
        ++text;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    (void)end;
    if (error != std::errc() || !std::isfinite(value))
        return 0.0;
    return value;
}

float ToFloat(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return static_cast<float>(kMax);
    if (value < -kMax)
        return static_cast<float>(-kMax);
    return static_cast<float>(value);
}

DWORD ReadKind(const TiXmlElement* marker)
{
    const char* type = marker->Attribute("type");
    if (type == nullptr)
        return kTransitionLevelKind;
    if (std::strcmp(type, "treble") == 0)
        return MARKER_KIND_TREBLE;
    if (std::strcmp(type, "midrange") == 0)
        return MARKER_KIND_MID;
    if (std::strcmp(type, "bass") == 0)
        return MARKER_KIND_BASS;
    return kTransitionLevelKind;
}

// Sets *flag only when the element exists and has text: TRUE exactly for "yes".
void ReadFlag(const TiXmlElement* parent, const char* name, BOOL* flag)
{
    const TiXmlElement* element = parent->FirstChildElement(name);
    if (element == nullptr)
        return;
    const char* text = element->GetText();
    if (text != nullptr)
        *flag = std::strcmp(text, "yes") == 0 ? TRUE : FALSE;
}

// The first "marker" child of the list element and every element after it.
template <class AddFn>
void ReadPoints(const TiXmlElement* parent, const char* listName, AddFn add)
{
    const TiXmlElement* list = parent->FirstChildElement(listName);
    if (list == nullptr)
        return;
    for (const TiXmlElement* marker = list->FirstChildElement("marker"); marker != nullptr;
         marker = marker->NextSiblingElement()) {
        TRANSITION_POINT point;
        point.gain = ToFloat(ReadNumber(marker, "gain"));
        point.offset.SetBeats(ReadNumber(marker, "offset"));
        point.kind = ReadKind(marker);
        add(point);
    }
}

} // namespace

HRESULT CTransTemplateMgr::Load(const CCVString& path, LONG defaultIndex)
{
    m_defaultIndex = defaultIndex;
    m_templates.RemoveAll();

    std::string text;
    try {
        CFile file;
        if (!file.Open(path.ToUtf8().c_str(), CFile::modeRead))
            return CV_E_TRANSITIONS_NOFILE;
        const ULONGLONG length = file.GetLength();
        if (length > kMaxFileBytes)
            return CV_E_TRANSITIONS_MALFORMED;
        text.resize(static_cast<size_t>(length));
        size_t done = 0;
        while (done < text.size()) {
            const UINT got = file.Read(text.data() + done, static_cast<UINT>(text.size() - done));
            if (got == 0)
                break;
            done += got;
        }
        text.resize(done);
    } catch (const CException&) {
        return CV_E_TRANSITIONS_NOFILE;
    }
    return LoadFromText(text.data(), text.size(), defaultIndex);
}

HRESULT CTransTemplateMgr::LoadFromText(const char* data, size_t size, LONG defaultIndex)
{
    m_defaultIndex = defaultIndex;
    m_templates.RemoveAll();

    // The reader takes a 0-terminated string; an embedded 0 ends the text.
    std::string text;
    if (data != nullptr)
        text.assign(data, strnlen(data, size));
    if (!NestingWithin(text, kTransitionsMaxDepth))
        return CV_E_TRANSITIONS_MALFORMED;

    // The reader runs in its single-byte mode: in its UTF-8 mode a multi-byte lead byte
    // before the end makes it step over the terminating 0 and read past the buffer. The
    // bytes of names reach CvAnsiToWide unchanged, which reads UTF-8 when it is valid, so
    // UTF-8 files read the same. A UTF-8 byte order mark would be text before the root in
    // that mode and is dropped. The padding of zeros keeps any multi-byte step inside the
    // buffer all the same.
    size_t begin = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        begin = 3;
    text.append(8, '\0');
    TiXmlDocument document;
    document.Parse(text.c_str() + begin, nullptr, TIXML_ENCODING_LEGACY);
    if (document.Error())
        return CV_E_TRANSITIONS_MALFORMED;

    const TiXmlElement* root = document.FirstChildElement("transitions");
    const TiXmlElement* first = root ? root->FirstChildElement("transition") : nullptr;
    if (first == nullptr)
        return CV_S_TRANSITIONS_NONE;

    for (const TiXmlElement* element = first; element != nullptr; element = element->NextSiblingElement()) {
        CSmartPtr<CTransTemplate> entry;
        entry.CreateNew();
        if (!entry) {
            m_templates.RemoveAll();
            return E_OUTOFMEMORY;
        }
        if (const TiXmlElement* name = element->FirstChildElement("name")) {
            const TiXmlNode* child = name->FirstChild();
            if (child != nullptr && child->ToText() != nullptr)
                entry->SetName(CCVString(CvAnsiToWide(child->Value())));
        }
        BOOL flag = entry->GetBeatmix();
        ReadFlag(element, "beatmix", &flag);
        entry->SetBeatmix(flag);
        flag = entry->GetOverlap();
        ReadFlag(element, "overlap", &flag);
        entry->SetOverlap(flag);
        flag = entry->GetPause();
        ReadFlag(element, "pause", &flag);
        entry->SetPause(flag);
        CTransTemplate* target = entry.Get();
        ReadPoints(element, "outro", [target](const TRANSITION_POINT& p) { target->AddOutroPoint(p); });
        ReadPoints(element, "intro", [target](const TRANSITION_POINT& p) { target->AddIntroPoint(p); });

        const LONG index = m_templates.Add(entry);
        if (m_defaultIndex == -1) {
            BOOL isDefault = FALSE;
            ReadFlag(element, "default", &isDefault);
            if (isDefault)
                m_defaultIndex = index;
        }
    }
    return S_OK;
}

BOOL CTransTemplateMgr::GetName(LONG index, CCVString* out) const
{
    if (out == nullptr || index < 0 || index >= m_templates.GetCount())
        return FALSE;
    *out = m_templates.GetAt(index)->GetName();
    return TRUE;
}

BOOL CTransTemplateMgr::GetAt(LONG index, CSmartPtr<CTransTemplate>* out) const
{
    if (out == nullptr || index < 0 || index >= m_templates.GetCount())
        return FALSE;
    *out = m_templates.GetAt(index);
    return TRUE;
}

BOOL CTransTemplateMgr::FindByName(const CCVString& name, CSmartPtr<CTransTemplate>* out) const
{
    for (LONG i = 0; i < m_templates.GetCount(); ++i)
        if (m_templates.GetAt(i)->GetName().EqualsString(name))
            return GetAt(i, out);
    return FALSE;
}

BOOL CTransTemplateMgr::GetDefault(CSmartPtr<CTransTemplate>* out) const
{
    return m_defaultIndex == -1 ? FALSE : GetAt(m_defaultIndex, out);
}

BOOL CTransTemplateMgr::FindPauseTemplate(LONG* index) const
{
    for (LONG i = 0; i < m_templates.GetCount(); ++i) {
        if (m_templates.GetAt(i)->GetPause()) {
            if (index)
                *index = i;
            return TRUE;
        }
    }
    return FALSE;
}
