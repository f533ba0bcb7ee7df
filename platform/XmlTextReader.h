// A minimal pull reader of XML elements over a stream (expat underneath, namespace processing off):
// start and end elements in document order with their qualified names and attributes.
#pragma once

#include "Classes.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class EXmlError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EXmlError"; }
};

enum class TXmlNodeType { None, Element, EndElement };

class XmlTextReader {
  public:
    // Reads the stream from its current position. Character entities are always decoded (the flag is
    // kept for callers that ask for it); external entities are never fetched.
    XmlTextReader(TStream& stream, bool decodeHTMLEntities = true);
    ~XmlTextReader();
    XmlTextReader(const XmlTextReader&) = delete;
    XmlTextReader& operator=(const XmlTextReader&) = delete;

    // Moves to the next element start or end; false at the end of the document. Malformed XML raises
    // EXmlError once the nodes before the fault have been read.
    bool Read();
    bool Eof() const { return eof_; }
    TXmlNodeType NodeType() const { return node_.type; }
    // The name as written, prefix included ("s:Schema").
    const std::string& Name() const { return node_.name; }
    int AttributeCount() const { return static_cast<int>(node_.attributes.size()); }
    const std::string& AttributeName(int i) const { return node_.attributes.at(i).first; }
    const std::string& AttributeValue(int i) const { return node_.attributes.at(i).second; }

    struct Node {
        TXmlNodeType type = TXmlNodeType::None;
        std::string name;
        std::vector<std::pair<std::string, std::string>> attributes;
    };

  private:
    struct Parser;
    void feed();
    TStream& stream_;
    std::unique_ptr<Parser> parser_;
    std::deque<Node> queue_;
    Node node_;
    std::string error_;
    bool done_ = false; // the whole stream went to the parser
    bool eof_ = false;
};
