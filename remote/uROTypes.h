// The base types of values that travel as objects: structs (TROComplexType) and arrays
// (TROArray), the registry of struct classes, and the XML node type.
#pragma once

#include "TypInfo.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TROSerializer;

// A struct: its published properties are its contents.
class TROComplexType : public TObject {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    // Streams the published properties through the serializer.
    virtual void WriteContents(TROSerializer& serializer);
    virtual void ReadContents(TROSerializer& serializer);
};

// An array: its own published properties, then its elements of one type. An element's storage
// is as the element type says (TypInfo.h); object elements are std::unique_ptr<T>.
class TROArray : public TObject {
  public:
    static const TClassInfo ClassInfoData;
    const TClassInfo* ClassInfo() const override { return &ClassInfoData; }
    virtual int Count() const = 0;
    virtual void Resize(int count) = 0;
    virtual const TTypeInfo* GetItemType() const = 0;
    // The storage of element index (0-based).
    virtual void* GetItemRef(int index) = 0;
    const void* GetItemRef(int index) const { return const_cast<TROArray*>(this)->GetItemRef(index); }
    virtual void WriteContents(TROSerializer& serializer);
    virtual void ReadContents(TROSerializer& serializer);
};

// An array over a std::vector<Item> of elements of type ItemType.
template <class Item, const TTypeInfo* ItemType> class TROArrayOf : public TROArray {
  public:
    int Count() const override { return int(Items.size()); }
    void Resize(int count) override { Items.resize(size_t(count < 0 ? 0 : count)); }
    const TTypeInfo* GetItemType() const override { return ItemType; }
    void* GetItemRef(int index) override { return &Items.at(size_t(index)); }
    std::vector<Item> Items;
};

// The registry of struct classes: found by name with ASCII case ignored.
void RegisterROClass(const TClassInfo* cls);
void UnregisterROClass(const TClassInfo* cls);
const TClassInfo* FindROClass(std::string_view name);

// An XML node as far as this layer needs one: its XML text.
class IXMLNode {
  public:
    virtual ~IXMLNode() = default;
    virtual std::string GetXML() const = 0;
};
using IXMLNodePtr = std::shared_ptr<IXMLNode>;

// The node made from a received text: it holds the text as its XML.
class TROXMLNode : public IXMLNode {
  public:
    explicit TROXMLNode(std::string xml) : xml_(std::move(xml)) {}
    std::string GetXML() const override { return xml_; }

  private:
    std::string xml_;
};
