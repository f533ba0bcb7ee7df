// The base that client channels and servers share: the encryption settings and the encrypt and
// decrypt steps around a round trip. Only the pass-through (tetNone, no compression) is built.
#pragma once

#include "Classes.h"
#include "uROComponent.h"

#include <functional>
#include <string>

enum TROEncryptionMethod { tetNone, tetDES, tetBlowfish, tetTwoFish, tetRijndael };

class TROEncryption {
  public:
    TROEncryptionMethod EncryptionMethod = tetNone;
    // Hexadecimal key texts; there is no built-in key.
    std::string EncryptionSendKey;
    std::string EncryptionRecvKey;
    bool UseCompression = false;

    void Assign(const TROEncryption& aSource);
    // tetNone without compression copies the source from its position to its end; any other
    // setting raises EROException "... Not Supported".
    void Encrypt(TStream& aSource, TStream& aDest) const;
    void Decrypt(TStream& aSource, TStream& aDest) const;
    bool PassThrough() const { return EncryptionMethod == tetNone && !UseCompression; }
};

const char* EncryptionMethodName(TROEncryptionMethod aMethod);

class TROBaseConnection;
using TROBaseConnectionOperation = std::function<void(TROBaseConnection* Sender, TStream& aEncryptedStream)>;

class TROBaseConnection : public TROComponent {
  public:
    explicit TROBaseConnection(TROComponent* aOwner = nullptr);
    const char* className() const override { return "TROBaseConnection"; }

    TROEncryption& Encryption() { return encryption_; }
    const TROEncryption& Encryption() const { return encryption_; }
    // Copies the settings into the owned object.
    void SetEncryption(const TROEncryption& aValue) { encryption_.Assign(aValue); }

    TROBaseConnectionOperation OnBeforeDecrypt;
    TROBaseConnectionOperation OnAfterEncrypt;

    // From another connection: its encryption settings.
    void Assign(const TROComponent* Source) override;

    // The event, then the stream rewound.
    virtual void DoBeforeDecrypt(TStream& aStream);
    virtual void DoAfterEncrypt(TStream& aStream);
    // Source rewound, encrypted into dest, dest rewound, then DoAfterEncrypt(dest).
    virtual void Encrypt(TStream& aSource, TStream& aDest);
    // Source rewound, DoBeforeDecrypt(source), decrypted into dest (dest is not rewound).
    virtual void Decrypt(TStream& aSource, TStream& aDest);

    // Only when the method is not tetNone: the stream's contents replaced by their encrypted
    // (decrypted) form.
    void EncryptInPlace(TStream& aStream);
    void DecryptInPlace(TStream& aStream);

    // More than 11 bytes beginning "rorocks" and a 32-bit little-endian value 0..3; the
    // position is restored.
    static bool IsEncryptedStream(TStream& aStream);

  private:
    TROEncryption encryption_;
};
