// The XML settings library's class: one settings document per name, written through at once and
// visible to every other object and process that opens the same name; or a document of one
// object alone, kept in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZKR_Export.h"

class ZKR_API CZKR_TinyXML {
public:
    explicit CZKR_TinyXML(std::string name);
    // A document of this object alone, starting empty: no settings file is read or written, so
    // nothing another object or process does reaches it. LoadXMLFile and SaveXMLFile move it
    // from and to a file of the caller's.
    struct InMemory {
        explicit InMemory() = default;
    };
    CZKR_TinyXML(std::string name, InMemory);
    ~CZKR_TinyXML();
    CZKR_TinyXML(const CZKR_TinyXML&) = delete;
    CZKR_TinyXML& operator=(const CZKR_TinyXML&) = delete;

    bool QueryNode(std::string node);
    // Elements are found by name, the first in document order, so a name is held once: an insert
    // of a name the document already has changes nothing and succeeds. The test is made on the
    // file as it is when the insert runs, under the document's lock, so objects and processes
    // that all found a name missing make it once.
    bool InsNodeText(std::string parent, std::string node, std::string text);
    bool InsNodeText(std::string parent, std::string node, int32_t value);
    bool GetNodeText(std::string node, std::string& text);
    bool GetNodeText(std::string node, int32_t& value);
    bool SetNodeText(std::string node, int32_t value);
    bool InsNodeAttr(std::string parent, std::string node, std::string attribute, int32_t value);
    bool GetNodeAttr(std::string node, std::string attribute, int32_t& value);
    bool SetNodeAttr(std::string node, std::string attribute, int32_t value);
    bool LoadXMLFile(std::string path);
    bool SaveXMLFile(std::string path);

    std::string m_strName; // the document name, also the name of its root element

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
