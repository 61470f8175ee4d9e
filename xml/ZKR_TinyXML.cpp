// CZKR_TinyXML: a settings document kept in its own XML file. Every operation reads the file
// afresh, so it sees what other objects and processes wrote; every insert or set rewrites the
// file at once under the document's exclusive lock.
#include "ZKR_TinyXML.h"

#include <tinyxml2.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

#include "SettingsStore.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// A document whose name is not an XML name keeps its root under this tag, the name in an attribute.
constexpr const char* kOpaqueRootTag = "ZKR_Document";
constexpr const char* kOpaqueRootName = "name";

bool IsXmlName(std::string_view name)
{
    if (name.empty())
        return false;
    auto first = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
    auto other = [&](unsigned char c) { return first(c) || std::isdigit(c) || c == '-' || c == '.'; };
    if (!first(static_cast<unsigned char>(name[0])))
        return false;
    for (const unsigned char c : name.substr(1))
        if (!other(c))
            return false;
    return true;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A decimal 32-bit integer, blanks around it allowed, nothing else.
bool ParseInt(const char* text, int32_t& value)
{
    if (!text)
        return false;
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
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

bool Parses(XMLDocument& doc, const std::string& text)
{
    return doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS && doc.RootElement() != nullptr;
}

} // namespace

struct CZKR_TinyXML::Impl {
    std::mutex mutex; // one object may be used from several threads
    std::string folder;
    std::string file; // empty when the document cannot be stored (empty name, no folder)
    std::string lock;
    XMLDocument doc;

    // Brings `doc` up to the file's content. A file that does not parse is moved aside and the
    // document starts empty; `locked` says whether the caller holds the document's lock.
    bool Load(const std::string& name, bool locked)
    {
        std::string text;
        switch (zkr::xml::ReadFile(file, text)) {
        case zkr::xml::ReadResult::Missing:
            ResetToEmpty(doc, name);
            return true;
        case zkr::xml::ReadResult::Failed:
            return false;
        case zkr::xml::ReadResult::Ok:
            break;
        }
        if (Parses(doc, text))
            return true;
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
        try {
            std::lock_guard guard(mutex);
            if (file.empty() || !Load(name, false))
                return false;
            return fn(doc);
        } catch (...) {
            return false;
        }
    }

    template <class Fn> bool Change(const std::string& name, Fn fn)
    {
        try {
            std::lock_guard guard(mutex);
            if (file.empty() || !zkr::xml::MakeFolders(folder))
                return false;
            zkr::xml::ExclusiveLock fileLock(lock);
            if (!fileLock.Held() || !Load(name, true))
                return false;
            return fn(doc) && Save();
        } catch (...) {
            return false;
        }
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
        XMLElement* under = Find(doc, m_strName, parent);
        if (!under)
            return false;
        XMLElement* element = doc.NewElement(node.c_str());
        if (!text.empty())
            element->SetText(text.c_str());
        under->InsertEndChild(element);
        return true;
    });
}

bool CZKR_TinyXML::InsNodeText(std::string parent, std::string node, int32_t value)
{
    return InsNodeText(std::move(parent), std::move(node), std::to_string(value));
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
            return false;
        element->SetText(value);
        return true;
    });
}

bool CZKR_TinyXML::InsNodeAttr(std::string parent, std::string node, std::string attribute, int32_t value)
{
    if (!IsXmlName(node) || !IsXmlName(attribute))
        return false;
    return m_impl->Change(m_strName, [&](XMLDocument& doc) {
        XMLElement* under = Find(doc, m_strName, parent);
        if (!under)
            return false;
        XMLElement* element = doc.NewElement(node.c_str());
        element->SetAttribute(attribute.c_str(), value);
        under->InsertEndChild(element);
        return true;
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
            return false;
        element->SetAttribute(attribute.c_str(), value);
        return true;
    });
}

bool CZKR_TinyXML::LoadXMLFile(std::string path)
{
    // A file that cannot be read, does not parse or holds another document leaves this document
    // empty: it holds nothing of this document, and nothing stale survives to be applied.
    XMLDocument loaded;
    std::string text;
    const bool usable = !path.empty() && zkr::xml::ReadFile(path, text) == zkr::xml::ReadResult::Ok &&
        Parses(loaded, text) && SameNameIgnoringCase(RootName(loaded.RootElement()), m_strName);
    const bool stored = m_impl->Change(m_strName, [&](XMLDocument& doc) {
        if (usable)
            loaded.DeepCopy(&doc);
        else
            ResetToEmpty(doc, m_strName);
        return true;
    });
    return usable && stored;
}

bool CZKR_TinyXML::SaveXMLFile(std::string path)
{
    if (path.empty())
        return false;
    return m_impl->Read(m_strName, [&](XMLDocument& doc) {
        tinyxml2::XMLPrinter printer;
        doc.Print(&printer);
        return zkr::xml::ReplaceFile(path, std::string_view(printer.CStr(), size_t(printer.CStrSize() - 1)), 0644);
    });
}
