/*
 * Holds a connection's encryption settings and runs the encrypt and decrypt steps, with events
 * that see the encrypted bytes. Only the pass-through setting works: TROEncryption copies the
 * source's remaining bytes and raises for any method or for compression. TROBaseConnection rewinds
 * the streams around that copy and calls OnAfterEncrypt after encrypting and OnBeforeDecrypt
 * before decrypting, each followed by a rewind. The in-place variants go through a temporary
 * memory stream and do nothing under tetNone.
 */
#include "uROBaseConnection.h"

#include "uROBinaryMemoryStream.h"
#include "uROClasses.h"

#include <cstring>

const char* EncryptionMethodName(TROEncryptionMethod aMethod) {
    switch (aMethod) {
    case tetNone:
        return "tetNone";
    case tetDES:
        return "tetDES";
    case tetBlowfish:
        return "tetBlowfish";
    case tetTwoFish:
        return "tetTwoFish";
    case tetRijndael:
        return "tetRijndael";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "?";
}

namespace {

void copyRest(TStream& aSource, TStream& aDest) {
    // Copies from the current position, not from the start, and a source at or past its end copies
    // nothing.
    int64_t n = aSource.Size() - aSource.Position();
    if (n > 0)
        aDest.CopyFrom(aSource, n);
}

void checkPassThrough(const TROEncryption& e) {
    if (e.EncryptionMethod != tetNone)
        RaiseNotSupported(std::string("Encryption ") + EncryptionMethodName(e.EncryptionMethod));
    if (e.UseCompression)
        RaiseNotSupported("Encryption with compression");
}

} // namespace

void TROEncryption::Assign(const TROEncryption& aSource) {
    EncryptionMethod = aSource.EncryptionMethod;
    EncryptionSendKey = aSource.EncryptionSendKey;
    EncryptionRecvKey = aSource.EncryptionRecvKey;
    UseCompression = aSource.UseCompression;
}

void TROEncryption::Encrypt(TStream& aSource, TStream& aDest) const {
    // The check runs before any byte moves, so a rejected setting leaves the destination
    // untouched.
    checkPassThrough(*this);
    copyRest(aSource, aDest);
}

void TROEncryption::Decrypt(TStream& aSource, TStream& aDest) const {
    checkPassThrough(*this);
    copyRest(aSource, aDest);
}

TROBaseConnection::TROBaseConnection(TROComponent* aOwner) : TROComponent(aOwner) {}

void TROBaseConnection::Assign(const TROComponent* Source) {
    if (auto* c = dynamic_cast<const TROBaseConnection*>(Source))
        encryption_.Assign(c->encryption_);
}

void TROBaseConnection::DoBeforeDecrypt(TStream& aStream) {
    if (OnBeforeDecrypt)
        OnBeforeDecrypt(this, aStream);
    // The rewind comes after the handler, so decryption starts at byte 0 even if the handler moved
    // the position.
    aStream.SetPosition(0);
}

void TROBaseConnection::DoAfterEncrypt(TStream& aStream) {
    if (OnAfterEncrypt)
        OnAfterEncrypt(this, aStream);
    aStream.SetPosition(0);
}

void TROBaseConnection::Encrypt(TStream& aSource, TStream& aDest) {
    aSource.SetPosition(0);
    encryption_.Encrypt(aSource, aDest);
    aDest.SetPosition(0);
    DoAfterEncrypt(aDest);
}

void TROBaseConnection::Decrypt(TStream& aSource, TStream& aDest) {
    aSource.SetPosition(0);
    DoBeforeDecrypt(aSource);
    // dest is left at its end after the copy and must be rewound before it is read.
    encryption_.Decrypt(aSource, aDest);
}

void TROBaseConnection::EncryptInPlace(TStream& aStream) {
    if (encryption_.EncryptionMethod == tetNone)
        return;
    TROBinaryMemoryStream temp;
    aStream.SetPosition(0);
    encryption_.Encrypt(aStream, temp);
    // The stream is emptied before the bytes in temp are copied back, so no old bytes remain past
    // the new end.
    aStream.SetSize(0);
    aStream.CopyFrom(temp, 0);
    aStream.SetPosition(0);
    DoAfterEncrypt(aStream);
}

void TROBaseConnection::DecryptInPlace(TStream& aStream) {
    if (encryption_.EncryptionMethod == tetNone)
        return;
    // The event sees the bytes before decryption, and DoBeforeDecrypt rewinds so decryption reads
    // from the start.
    DoBeforeDecrypt(aStream);
    TROBinaryMemoryStream temp;
    encryption_.Decrypt(aStream, temp);
    aStream.SetSize(0);
    aStream.CopyFrom(temp, 0);
    aStream.SetPosition(0);
}

bool TROBaseConnection::IsEncryptedStream(TStream& aStream) {
    int64_t pos = aStream.Position();
    bool result = false;
    // The header is 7 marker bytes and a 4-byte value. Example: "rorocks" then 02 00 00 00 gives v
    // = 2, accepted, and 04 00 00 00 gives 4, rejected.
    if (aStream.Size() > 11) {
        uint8_t head[11];
        aStream.SetPosition(0);
        if (aStream.Read(head, 11) == 11 && std::memcmp(head, "rorocks", 7) == 0) {
            // head[10] is widened before the 24-bit shift, so a byte of 0x80 or more does not land
            // in an int's sign bit.
            uint32_t v = head[7] | head[8] << 8 | head[9] << 16 | uint32_t(head[10]) << 24;
            result = v <= 3;
        }
    }
    aStream.SetPosition(pos);
    return result;
}
