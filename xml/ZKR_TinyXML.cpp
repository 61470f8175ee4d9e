// CZKR_TinyXML: a settings document kept in its own XML file. Every operation reads the file
// afresh, so it sees what other objects and processes wrote; every insert or set rewrites the
// file at once under the document's exclusive lock. An in-memory document is the object's alone and
// touches no settings file.
#include "ZKR_TinyXML.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "SettingsStore.h"
#include "ZKR_ExportGuard.h"
#include "zkr/os/folders.h"
#include "zkr/os/replace_file.h"
#include "zkr/os/temporary_file.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// A document whose name is not an XML name keeps its root under this tag, the name in an attribute.
constexpr const char* kOpaqueRootTag = "ZKR_Document";
constexpr const char* kOpaqueRootName = "name";

// ASCII only, whatever the program's locale.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Names tinyxml2 writes and reads back as element or attribute names.
bool IsXmlName(std::string_view name)
{
    if (name.empty())
        return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (!IsLetter(first) && first != '_')
        return false;
    for (const unsigned char c : name.substr(1))
        if (!IsLetter(c) && !IsDigit(c) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// A decimal 32-bit integer, blanks around it allowed, nothing else.
bool ParseInt(const char* text, int32_t& value)
{
    if (!text)
        return false;
    std::string_view s(text);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    if (error != std::errc() || end != s.data() + s.size())
        return false;
    value = parsed;
    return true;
}

std::string RootName(const XMLElement* root)
{
    if (std::strcmp(root->Name(), kOpaqueRootTag) == 0) {
        if (const char* name = root->Attribute(kOpaqueRootName))
            return name;
    }
    return root->Name();
}

void ResetToEmpty(XMLDocument& doc, const std::string& name)
{
    doc.Clear();
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement(IsXmlName(name) ? name.c_str() : kOpaqueRootTag);
    if (!IsXmlName(name))
        root->SetAttribute(kOpaqueRootName, name.c_str());
    doc.InsertEndChild(root);
}

XMLElement* FindBelow(XMLElement* parent, const std::string& name)
{
    for (XMLElement* element = parent->FirstChildElement(); element; element = element->NextSiblingElement()) {
        if (name == element->Name())
            return element;
        if (XMLElement* found = FindBelow(element, name))
            return found;
    }
    return nullptr;
}

// The root when `name` names it (the object's own name or the root's), else the first element of
// that name in document order.
XMLElement* Find(XMLDocument& doc, const std::string& documentName, const std::string& name)
{
    XMLElement* root = doc.RootElement();
    if (!root)
        return nullptr;
    if (name == documentName || name == RootName(root))
        return root;
    return IsXmlName(name) ? FindBelow(root, name) : nullptr;
}

// What a change did to the document.
enum class Step { Refused, Kept, Changed };

// An insert of `node` under `parent`: refused without the parent; a name the document has already
// is kept as it is, since look-ups by name would only ever find the first.
Step Insert(XMLDocument& doc, const std::string& documentName, const std::string& parent, const std::string& node,
            const std::function<void(XMLElement&)>& fill)
{
    XMLElement* under = Find(doc, documentName, parent);
    if (!under)
        return Step::Refused;
    if (Find(doc, documentName, node))
        return Step::Kept;
    XMLElement* element = doc.NewElement(node.c_str());
    fill(*element);
    under->InsertEndChild(element);
    return Step::Changed;
}

bool Parses(XMLDocument& doc, const std::string& text)
{
    return doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS && doc.RootElement() != nullptr;
}

} // namespace

struct CZKR_TinyXML::Impl {
    std::mutex mutex; // one object may be used from several threads
    bool inMemory = false; // the object's own document: no settings file behind it
    bool usable = false;   // false for an empty name, or no settings folder to keep it in
    std::string folder;
    std::string file;
    std::string lock;
    XMLDocument doc;

    // Brings `doc` up to the file's content. Reading needs no lock: the file is only ever
    // replaced whole, by rename. A file that does not parse, or a name that is no regular file,
    // is moved aside (under the lock) and the document starts empty; `locked` says whether the
    // caller holds the lock already.
    bool Load(const std::string& name, bool locked)
    {
        std::string text;
        switch (zkr::xml::ReadFile(file, text)) {
        case zkr::xml::ReadResult::Missing:
            ResetToEmpty(doc, name);
            return true;
        case zkr::xml::ReadResult::Failed:
            return false;
        case zkr::xml::ReadResult::NotRegular:
            break;
        case zkr::xml::ReadResult::Ok:
            if (Parses(doc, text))
                return true;
            break;
        }
        if (!locked) {
            zkr::xml::ExclusiveLock guard(lock);
            if (!guard.Held())
                return false;
            return Load(name, true);
        }
        if (!zkr::xml::MoveAside(file))
            return false; // keep the file rather than write over it
        ResetToEmpty(doc, name);
        return true;
    }

    bool Save()
    {
        tinyxml2::XMLPrinter printer;
        doc.Print(&printer);
        return zkr::xml::ReplaceFile(file, std::string_view(printer.CStr(), size_t(printer.CStrSize() - 1)), 0600);
    }

    template <class Fn> bool Read(const std::string& name, Fn fn)
    {
        return zkr::GuardValue(false, [&] {
            std::lock_guard guard(mutex);
            if (!usable)
                return false;
            if (!inMemory && !Load(name, false))
                return false;
            return fn(doc);
        });
    }

    // `fn` works on the file's content as read under the lock and says what it did; the file is
    // written only when it changed something.
    template <class Fn> bool Change(const std::string& name, Fn fn)
    {
        return zkr::GuardValue(false, [&] {
            std::lock_guard guard(mutex);
            if (!usable)
                return false;
            if (inMemory)
                return fn(doc) != Step::Refused;
            if (!zkr::os::MakeFolders(folder, zkr::xml::kSettingsFolderMode))
                return false;
            zkr::xml::ExclusiveLock fileLock(lock);
            if (!fileLock.Held() || !Load(name, true))
                return false;
            switch (fn(doc)) {
            case Step::Refused: return false;
            case Step::Kept: return true;
            case Step::Changed: return Save();
            }
            return false;
        });
    }
};

CZKR_TinyXML::CZKR_TinyXML(std::string name) : m_strName(std::move(name)), m_impl(std::make_unique<Impl>())
{
    if (m_strName.empty())
        return; // refused: every operation fails
    m_impl->folder = zkr::xml::SettingsFolder();
    if (m_impl->folder.empty())
        return;
    const std::string stem = zkr::xml::DocumentStem(m_strName);
    m_impl->file = m_impl->folder + stem + ".xml";
    m_impl->lock = m_impl->folder + stem + ".lock";
    m_impl->usable = true;
    // What writers killed on the way left in the folder goes when the next process starts.
    zkr::os::RemoveLeftTemporaries(m_impl->folder);
}

CZKR_TinyXML::CZKR_TinyXML(std::string name, InMemory) : m_strName(std::move(name)), m_impl(std::make_unique<Impl>())
{
    if (m_strName.empty())
        return;
    m_impl->inMemory = true;
    m_impl->usable = true;
    ResetToEmpty(m_impl->doc, m_strName);
}

CZKR_TinyXML::~CZKR_TinyXML() = default;

bool CZKR_TinyXML::QueryNode(std::string node)
{
    return m_impl->Read(m_strName, [&](XMLDocument& doc) { return Find(doc, m_strName, node) != nullptr; });
}

bool CZKR_TinyXML::InsNodeText(std::string parent, std::string node, std::string text)
{
    if (!IsXmlName(node))
        return false;
    return m_impl->Change(m_strName, [&](XMLDocument& doc) {
        return Insert(doc, m_strName, parent, node, [&](XMLElement& element) {
            if (!text.empty())
                element.SetText(text.c_str());
        });
    });
}

bool CZKR_TinyXML::InsNodeText(std::string parent, std::string node, int32_t value)
{
    return zkr::GuardValue(false, [&] { return InsNodeText(std::move(parent), std::move(node), std::to_string(value)); });
}

bool CZKR_TinyXML::GetNodeText(std::string node, std::string& text)
{
    return m_impl->Read(m_strName, [&](XMLDocument& doc) {
        const XMLElement* element = Find(doc, m_strName, node);
        if (!element)
            return false;
        const char* found = element->GetText();
        text = found ? found : "";
        return true;
    });
}

bool CZKR_TinyXML::GetNodeText(std::string node, int32_t& value)
{
    return m_impl->Read(m_strName, [&](XMLDocument& doc) {
        const XMLElement* element = Find(doc, m_strName, node);
        return element && ParseInt(element->GetText(), value);
    });
}

bool CZKR_TinyXML::SetNodeText(std::string node, int32_t value)
{
    return m_impl->Change(m_strName, [&](XMLDocument& doc) {
        XMLElement* element = Find(doc, m_strName, node);
        if (!element)
            return Step::Refused;
        element->SetText(value);
        return Step::Changed;
    });
}

bool CZKR_TinyXML::InsNodeAttr(std::string parent, std::string node, std::string attribute, int32_t value)
{
    if (!IsXmlName(node) || !IsXmlName(attribute))
        return false;
    return m_impl->Change(m_strName, [&](XMLDocument& doc) {
        return Insert(doc, m_strName, parent, node,
                      [&](XMLElement& element) { element.SetAttribute(attribute.c_str(), value); });
    });
}

bool CZKR_TinyXML::GetNodeAttr(std::string node, std::string attribute, int32_t& value)
{
    return m_impl->Read(m_strName, [&](XMLDocument& doc) {
        const XMLElement* element = Find(doc, m_strName, node);
        return element && ParseInt(element->Attribute(attribute.c_str()), value);
    });
}

bool CZKR_TinyXML::SetNodeAttr(std::string node, std::string attribute, int32_t value)
{
    if (!IsXmlName(attribute))
        return false;
    return m_impl->Change(m_strName, [&](XMLDocument& doc) {
        XMLElement* element = Find(doc, m_strName, node);
        if (!element)
            return Step::Refused;
        element->SetAttribute(attribute.c_str(), value);
        return Step::Changed;
    });
}

bool CZKR_TinyXML::LoadXMLFile(std::string path)
{
    // A file that cannot be read, does not parse or holds another document leaves this document
    // empty: it holds nothing of this document, and nothing stale survives to be applied.
    return zkr::GuardValue(false, [&] {
        XMLDocument loaded;
        std::string text;
        const bool usable = !path.empty() && zkr::xml::ReadFile(path, text) == zkr::xml::ReadResult::Ok &&
            Parses(loaded, text) && SameNameIgnoringCase(RootName(loaded.RootElement()), m_strName);
        const bool stored = m_impl->Change(m_strName, [&](XMLDocument& doc) {
            if (usable)
                loaded.DeepCopy(&doc);
            else
                ResetToEmpty(doc, m_strName);
            return Step::Changed;
        });
        return usable && stored;
    });
}

bool CZKR_TinyXML::SaveXMLFile(std::string path)
{
    if (path.empty())
        return false;
    return m_impl->Read(m_strName, [&](XMLDocument& doc) {
        tinyxml2::XMLPrinter printer;
        doc.Print(&printer);
        // A name the application gives: written as the image and video files are.
        zkr::os::ReplaceFile file;
        return file.Open(path.c_str()) && file.Write(printer.CStr(), size_t(printer.CStrSize() - 1)) && file.Commit();
    });
}
