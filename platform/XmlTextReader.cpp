/*
 * Pulls element starts and ends out of a stream through expat. The expat callbacks append Nodes to
 * queue_, and Read refills that queue by feeding the parser chunks of the stream until a node is
 * waiting or the stream is spent. A parse error is stored in error_ and raised only after every
 * node queued before it has been returned.
 */
#include "XmlTextReader.h"

#include <expat.h>

struct XmlTextReader::Parser {
    XML_Parser p = nullptr;
    // The parser pointer stays null if creation failed, so it is freed only when it exists.
    ~Parser() {
        if (p)
            XML_ParserFree(p);
    }
};

namespace {

constexpr int kChunk = 16384;

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* q = static_cast<std::deque<XmlTextReader::Node>*>(data);
    XmlTextReader::Node n;
    n.type = TXmlNodeType::Element;
    n.name = name;
    // expat passes attributes as a null-terminated array of alternating name and value pointers.
    for (int i = 0; atts[i]; i += 2)
        n.attributes.emplace_back(atts[i], atts[i + 1]);
    q->push_back(std::move(n));
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto* q = static_cast<std::deque<XmlTextReader::Node>*>(data);
    XmlTextReader::Node n;
    n.type = TXmlNodeType::EndElement;
    n.name = name;
    q->push_back(std::move(n));
}

} // namespace

XmlTextReader::XmlTextReader(TStream& stream, bool) : stream_(stream), parser_(std::make_unique<Parser>()) {
    parser_->p = XML_ParserCreate(nullptr);
    if (!parser_->p)
        throw EOutOfMemory();
    // The handlers receive queue_ as their data, so parsed nodes land in this reader's queue.
    XML_SetUserData(parser_->p, &queue_);
    XML_SetElementHandler(parser_->p, onStart, onEnd);
    XML_SetParamEntityParsing(parser_->p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlTextReader::~XmlTextReader() = default;

void XmlTextReader::feed() {
    void* buf = XML_GetBuffer(parser_->p, kChunk);
    if (!buf)
        throw EOutOfMemory();
    int64_t n = stream_.Read(buf, kChunk);
    // A negative read result is treated as end of stream.
    if (n < 0)
        n = 0;
    // A read of zero bytes is the final call, which lets expat report a document that stops
    // mid-element.
    bool last = n == 0;
    if (XML_ParseBuffer(parser_->p, static_cast<int>(n), last) == XML_STATUS_ERROR) {
        error_ = Format("Invalid XML document: %s at line %d, column %d",
                        {std::string(XML_ErrorString(XML_GetErrorCode(parser_->p))),
                         int64_t(XML_GetCurrentLineNumber(parser_->p)),
                         int64_t(XML_GetCurrentColumnNumber(parser_->p))});
        done_ = true;
        return;
    }
    if (last)
        done_ = true;
}

bool XmlTextReader::Read() {
    while (queue_.empty() && !done_)
        feed();
    // An empty queue here means done_ is set: either the document ended or a parse error is
    // pending.
    if (queue_.empty()) {
        node_ = Node{};
        eof_ = true;
        if (!error_.empty())
            throw EXmlError(error_);
        return false;
    }
    node_ = std::move(queue_.front());
    queue_.pop_front();
    return true;
}
