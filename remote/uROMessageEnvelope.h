// Envelopes: named transformations a message applies to its complete bytes after writing them
// and removes before reading them.
#pragma once

#include "Classes.h"
#include "uROClientIntf.h"
#include "uROComponent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TROMessageEnvelopeMode { memOutgoing, memIncoming };

class TROMessageEnvelope;

using TROMessageEnvelopeProcessed = std::function<void(TROMessageEnvelope& AMessageEnvelope, TStream& AStream,
                                                       TROMessageEnvelopeMode aMode, IROMessage* AMessage)>;
using TStreamOperation = std::function<void(TStream& aStream)>;

// The envelope header in front of the wrapped data: "ROENV", the marker's byte count, the marker.
inline constexpr char EnvelopeSignature[] = "ROENV";
inline constexpr size_t MaxEnvelopeMarkerSize = 255;

class TROMessageEnvelope : public TROComponent {
  public:
    explicit TROMessageEnvelope(TROComponent* aOwner = nullptr);
    const char* className() const override { return "TROMessageEnvelope"; }

    std::string GetEnvelopeMarker() const { return marker_; }
    // At most 255 bytes, cut at whole characters; an empty marker becomes a new braced GUID.
    void SetEnvelopeMarker(const std::string& aValue);
    // From another envelope: both handlers and the marker.
    void Assign(const TROComponent* Source) override;

    // One pass over aData (at position 0). Returns the new data, or nullptr when aData itself
    // now holds it (the in-place default). The result is positioned at 0.
    std::unique_ptr<TStream> ProcessOutgoing(TStream& aData, IROMessage* aMessage);
    // aData is positioned right after this envelope's header.
    std::unique_ptr<TStream> ProcessIncoming(TStream& aData, IROMessage* aMessage);

    TROMessageEnvelopeProcessed BeforeEnvelopeProcessed;
    TROMessageEnvelopeProcessed AfterEnvelopeProcessed;

  protected:
    // The transforms; both copy the source from its position to its end unchanged here.
    virtual void IntProcessIncoming(TStream& aSource, TStream& aDest, IROMessage* aMessage);
    virtual void IntProcessOutgoing(TStream& aSource, TStream& aDest, IROMessage* aMessage);
    virtual std::string DefaultEnvelopeMarker();

    bool InPlace = true;

  private:
    std::unique_ptr<TStream> finish(TStream& aData, std::unique_ptr<TStream> aNew,
                                    TROMessageEnvelopeMode aMode, IROMessage* aMessage);
    std::string marker_;
};

class TROMessageEnvelopeItem {
  public:
    // The envelope's marker, or "[Unassigned]" when none is set.
    std::string GetEnvelopeMarker() const;
    // True only when set and an envelope is assigned.
    bool GetEnabled() const { return enabled_ && Envelope != nullptr; }
    void SetEnabled(bool aValue) { enabled_ = aValue; }
    void Assign(const TROMessageEnvelopeItem& aSource);

    std::shared_ptr<TROMessageEnvelope> Envelope;

  private:
    bool enabled_ = true;
};

class TROMessageEnvelopeCollection {
  public:
    explicit TROMessageEnvelopeCollection(IROMessage* aMessage = nullptr) : message_(aMessage) {}

    TROMessageEnvelopeItem& Add();
    TROMessageEnvelopeItem& Add(std::shared_ptr<TROMessageEnvelope> anEnvelope, bool anEnabled = true);
    int Count() const { return static_cast<int>(items_.size()); }
    TROMessageEnvelopeItem& Items(int anIndex) { return *items_.at(anIndex); }
    void Delete(int anIndex);
    void Clear() { items_.clear(); }
    // The item whose marker equals aMarker, ASCII case ignored; nullptr when none.
    TROMessageEnvelopeItem* FindEnvelope(const std::string& aMarker);
    void Assign(const TROMessageEnvelopeCollection& aSource);
    IROMessage* Message() const { return message_; }
    bool AnyEnabled() const;

    // The enabled envelopes in collection order wrap the written stream (the last ends outermost).
    void ProcessOutgoing(TStream& aStream);
    // Every envelope header at the stream's start is removed by its envelope. Raises EROException
    // "%s envelope isn't found" or "%s envelope can't be processed! TROMessageEnvelope should be
    // assigned." for a marker without a usable item.
    void ProcessIncoming(TStream& aStream);

  private:
    IROMessage* message_;
    std::vector<std::unique_ptr<TROMessageEnvelopeItem>> items_;
};
