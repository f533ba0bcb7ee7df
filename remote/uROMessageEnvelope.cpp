/*
 * Wraps message bytes in envelopes and unwraps them. Going out, each enabled item in collection
 * order writes five signature bytes, a one-byte marker length, the marker and then its transformed
 * body. Coming in, the collection reads headers from the front, finds the item by marker and lets
 * its envelope restore the inner bytes, repeating until no header remains, so the last envelope
 * applied is the first removed. An envelope either returns a new stream that replaces the current
 * one or, when InPlace, rewrites the data stream and returns null. Either way, the caller's stream
 * ends up holding the final bytes.
 */
#include "uROMessageEnvelope.h"

#include "uROClasses.h"

#include <cstring>

namespace {

// Copies the source from its position to its end.
void copyRest(TStream& aSource, TStream& aDest) {
    // Nothing is copied when the source is at or past its end.
    int64_t rest = aSource.Size() - aSource.Position();
    if (rest > 0)
        aDest.CopyFrom(aSource, rest);
}

// Makes aTarget hold exactly the bytes of aSource, positioned at 0.
void replaceContents(TStream& aTarget, TStream& aSource) {
    // The size is cut first so that stale bytes beyond the new length do not survive.
    aTarget.SetSize(0);
    aTarget.SetPosition(0);
    aSource.SetPosition(0);
    copyRest(aSource, aTarget);
    aTarget.SetPosition(0);
}

// An envelope's result takes over from the current stream, which is emptied.
void moveToResult(TStream*& current, std::unique_ptr<TStream>& owned, std::unique_ptr<TStream> result) {
    // The previous stream is emptied before ownership moves. An owned intermediate is freed when
    // owned is reassigned; the caller's stream stays empty until the final replaceContents fills
    // it.
    current->SetSize(0);
    owned = std::move(result);
    current = owned.get();
}

// The last whole UTF-8 character removed.
void dropLastCharacter(std::string& s) {
    // Bytes of the form 10xxxxxx are continuation bytes. Popping them and then one more byte also
    // removes the lead byte, so a multi-byte character is never cut in half.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
        s.pop_back();
    if (!s.empty())
        s.pop_back();
}

} // namespace

// ---- TROMessageEnvelope

TROMessageEnvelope::TROMessageEnvelope(TROComponent* aOwner) : TROComponent(aOwner) {
    marker_ = NewGuidAsText();
}

std::string TROMessageEnvelope::DefaultEnvelopeMarker() {
    return NewGuidAsText();
}

// The header stores the length in one byte, so overlong markers lose whole characters from the end
// until they fit; an empty result falls back to a new GUID marker.
void TROMessageEnvelope::SetEnvelopeMarker(const std::string& aValue) {
    std::string m = aValue;
    while (m.size() > MaxEnvelopeMarkerSize)
        dropLastCharacter(m);
    marker_ = m.empty() ? DefaultEnvelopeMarker() : m;
}

// Sources that are not envelopes are ignored, and InPlace is not copied.
void TROMessageEnvelope::Assign(const TROComponent* Source) {
    if (auto* e = dynamic_cast<const TROMessageEnvelope*>(Source)) {
        BeforeEnvelopeProcessed = e->BeforeEnvelopeProcessed;
        AfterEnvelopeProcessed = e->AfterEnvelopeProcessed;
        marker_ = e->marker_;
    }
}

// The base behaviour copies the rest of the source unchanged.
void TROMessageEnvelope::IntProcessIncoming(TStream& aSource, TStream& aDest, IROMessage*) {
    copyRest(aSource, aDest);
}

void TROMessageEnvelope::IntProcessOutgoing(TStream& aSource, TStream& aDest, IROMessage*) {
    copyRest(aSource, aDest);
}

// With InPlace, the new bytes are copied back into aData and null is returned, so the caller keeps
// using aData; otherwise the caller adopts the returned stream.
std::unique_ptr<TStream> TROMessageEnvelope::finish(TStream& aData, std::unique_ptr<TStream> aNew,
                                                    TROMessageEnvelopeMode aMode, IROMessage* aMessage) {
    TStream* result = aNew.get();
    if (InPlace) {
        replaceContents(aData, *aNew);
        aNew.reset();
        result = &aData;
    }
    result->SetPosition(0);
    if (AfterEnvelopeProcessed)
        AfterEnvelopeProcessed(*this, *result, aMode, aMessage);
    result->SetPosition(0);
    return aNew;
}

std::unique_ptr<TStream> TROMessageEnvelope::ProcessOutgoing(TStream& aData, IROMessage* aMessage) {
    if (BeforeEnvelopeProcessed)
        BeforeEnvelopeProcessed(*this, aData, memOutgoing, aMessage);
    auto out = std::make_unique<TMemoryStream>();
    // For example, a 4-character marker gives a 10-byte header before the body.
    out->WriteBuffer(EnvelopeSignature, 5);
    uint8_t len = static_cast<uint8_t>(marker_.size());
    out->WriteBuffer(&len, 1);
    out->WriteBuffer(marker_.data(), len);
    IntProcessOutgoing(aData, *out, aMessage);
    return finish(aData, std::move(out), memOutgoing, aMessage);
}

// aData arrives positioned just past the header, so only the wrapped body is processed.
std::unique_ptr<TStream> TROMessageEnvelope::ProcessIncoming(TStream& aData, IROMessage* aMessage) {
    if (BeforeEnvelopeProcessed)
        BeforeEnvelopeProcessed(*this, aData, memIncoming, aMessage);
    auto out = std::make_unique<TMemoryStream>();
    IntProcessIncoming(aData, *out, aMessage);
    return finish(aData, std::move(out), memIncoming, aMessage);
}

// ---- TROMessageEnvelopeItem

std::string TROMessageEnvelopeItem::GetEnvelopeMarker() const {
    return Envelope ? Envelope->GetEnvelopeMarker() : "[Unassigned]";
}

// The envelope object is shared through the shared_ptr, not copied.
void TROMessageEnvelopeItem::Assign(const TROMessageEnvelopeItem& aSource) {
    enabled_ = aSource.enabled_;
    Envelope = aSource.Envelope;
}

// ---- TROMessageEnvelopeCollection

TROMessageEnvelopeItem& TROMessageEnvelopeCollection::Add() {
    items_.push_back(std::make_unique<TROMessageEnvelopeItem>());
    return *items_.back();
}

TROMessageEnvelopeItem& TROMessageEnvelopeCollection::Add(std::shared_ptr<TROMessageEnvelope> anEnvelope,
                                                          bool anEnabled) {
    TROMessageEnvelopeItem& item = Add();
    item.Envelope = std::move(anEnvelope);
    item.SetEnabled(anEnabled);
    return item;
}

// There is no bounds check; the index must be within 0 to count minus 1.
void TROMessageEnvelopeCollection::Delete(int anIndex) {
    items_.erase(items_.begin() + anIndex);
}

TROMessageEnvelopeItem* TROMessageEnvelopeCollection::FindEnvelope(const std::string& aMarker) {
    for (auto& item : items_)
        if (TextEquals(item->GetEnvelopeMarker(), aMarker))
            return item.get();
    return nullptr;
}

// Self-assignment is skipped because clearing first would destroy the source items.
void TROMessageEnvelopeCollection::Assign(const TROMessageEnvelopeCollection& aSource) {
    if (&aSource == this)
        return;
    items_.clear();
    for (auto& item : aSource.items_)
        Add().Assign(*item);
}

bool TROMessageEnvelopeCollection::AnyEnabled() const {
    for (auto& item : items_)
        if (item->GetEnabled())
            return true;
    return false;
}

// Each enabled envelope wraps the previous output. If all of them work in place, current stays the
// caller's stream and no final copy is made.
void TROMessageEnvelopeCollection::ProcessOutgoing(TStream& aStream) {
    TStream* current = &aStream;
    std::unique_ptr<TStream> owned;
    for (size_t i = 0; i < items_.size(); ++i) {
        TROMessageEnvelopeItem& item = *items_[i];
        if (!item.GetEnabled())
            continue;
        aStream.SetPosition(0);
        current->SetPosition(0);
        if (auto result = item.Envelope->ProcessOutgoing(*current, message_))
            moveToResult(current, owned, std::move(result));
    }
    if (current != &aStream)
        replaceContents(aStream, *current);
}

void TROMessageEnvelopeCollection::ProcessIncoming(TStream& aStream) {
    TStream* current = &aStream;
    std::unique_ptr<TStream> owned;
    while (true) {
        int64_t start = current->Position();
        // Fewer than 7 remaining bytes are treated as unwrapped data and end the loop.
        if (current->Size() - start < 7)
            break;
        uint8_t head[6];
        current->ReadBuffer(head, 6);
        int64_t markerSize = head[5];
        // A wrong signature, or a marker longer than the bytes left, means no envelope starts
        // here, so the position is restored and the data is left for the reader.
        if (std::memcmp(head, EnvelopeSignature, 5) != 0 ||
            current->Size() - current->Position() < markerSize) {
            current->SetPosition(start);
            break;
        }
        std::string marker(static_cast<size_t>(markerSize), '\0');
        current->ReadBuffer(marker.data(), markerSize);
        TROMessageEnvelopeItem* item = FindEnvelope(marker);
        // An unknown marker, or an item without an envelope, raises an error instead of passing
        // the wrapped bytes on.
        if (!item)
            RaiseError("%s envelope isn't found", {marker});
        if (!item->Envelope)
            RaiseError("%s envelope can't be processed! TROMessageEnvelope should be assigned.", {marker});
        // The result becomes the next stream scanned, at position 0 as finish leaves it.
        if (auto result = item->Envelope->ProcessIncoming(*current, message_))
            moveToResult(current, owned, std::move(result));
    }
    if (current != &aStream)
        replaceContents(aStream, *current);
}
