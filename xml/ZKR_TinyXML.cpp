// Interim settings documents held in memory.
#include "ZKR_TinyXML.h"

#include <map>

struct CZKR_TinyXML::Impl {
    std::map<std::string, std::string> texts;
};

CZKR_TinyXML::CZKR_TinyXML(std::string name) : m_strName(std::move(name)), m_impl(std::make_unique<Impl>()) {}
CZKR_TinyXML::~CZKR_TinyXML() = default;
bool CZKR_TinyXML::QueryNode(std::string node) { return m_impl->texts.count(node) != 0; }
bool CZKR_TinyXML::InsNodeText(std::string, std::string node, std::string text) { m_impl->texts[node] = text; return true; }
bool CZKR_TinyXML::InsNodeText(std::string p, std::string node, int32_t value) { return InsNodeText(p, node, std::to_string(value)); }
bool CZKR_TinyXML::GetNodeText(std::string node, std::string& text)
{
    auto it = m_impl->texts.find(node);
    if (it == m_impl->texts.end()) return false;
    text = it->second;
    return true;
}
bool CZKR_TinyXML::GetNodeText(std::string node, int32_t& value)
{
    std::string t;
    if (!GetNodeText(node, t)) return false;
    value = std::stoi(t);
    return true;
}
bool CZKR_TinyXML::SetNodeText(std::string node, int32_t value)
{
    if (!QueryNode(node)) return false;
    m_impl->texts[node] = std::to_string(value);
    return true;
}
bool CZKR_TinyXML::InsNodeAttr(std::string, std::string, std::string, int32_t) { return false; }
bool CZKR_TinyXML::GetNodeAttr(std::string, std::string, int32_t&) { return false; }
bool CZKR_TinyXML::SetNodeAttr(std::string, std::string, int32_t) { return false; }
bool CZKR_TinyXML::LoadXMLFile(std::string) { return false; }
bool CZKR_TinyXML::SaveXMLFile(std::string) { return false; }
