/*
 * Checks the start-up and exit of the program's registries. InitProgramUnits fills the exception,
 * message, transport-channel, proxy and class-factory registries and sets the picture decoder's
 * allocation limit, and a repeated call adds nothing. FinalizeProgramUnits empties the registries
 * the test looks at, and a later InitProgramUnits fills them again. Picture decoding is tried on
 * PNGs built by png(), under a budget and the process-wide decoder limit.
 */
#include "ProgramUnits.h"
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "uROBinMessage.h"
#include "uROExceptions.h"
#include "uROMessage.h"
#include "uROProxy.h"
#include "uROServer.h"
#include "uROTransportChannel.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace {

// Names in the registry's own order, so the comparison checks the order of registration as well as
// the names.
std::vector<std::string> exceptionClassNames() {
    std::vector<std::string> names;
    for (auto cls : RegisteredExceptionClasses())
        names.push_back(cls->Name);
    return names;
}

// A PNG of w x h pixels, as a received picture parameter.
std::unique_ptr<TROBinaryMemoryStream> png(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto s = std::make_unique<TROBinaryMemoryStream>();
    s->Write(buffer.data().constData(), buffer.data().size());
    return s;
}

} // namespace

TEST(ProgramUnits, StartUpFillsEveryRegistryInOrderAndExitEmptiesThem) {
    InitProgramUnits();
    InitProgramUnits(); // repeated: nothing twice
    const std::vector<std::string> startUp = {
        "EROUnknownType",    "EROMessageTooLarge",       "EROSessionNotFound",
        "EROSessionExpired", "SessionNotFoundException", "SessionDoesNotHaveRequiredRolesException",
        "EROSendNoResponse", "EROPoolNoFreeObjects"};
    EXPECT_EQ(exceptionClassNames(), startUp);
    // The lookup ignores case and gives back the name as it was registered.
    EXPECT_STREQ(FindExceptionClass("eropoolnofreeobjects")->Name, "EROPoolNoFreeObjects");
    EXPECT_NE(FindMessageClass("TROBinMessage", true), nullptr);
    EXPECT_NE(FindTransportChannelClass("TROIndyHTTPChannel", true), nullptr);
    EXPECT_NE(FindProxyClass(IID_IROchat, true), nullptr);
    EXPECT_NE(TryFindClassFactory("ROchat"), nullptr);
    EXPECT_EQ(QImageReader::allocationLimit(), kPictureAllocationLimitMB);

    FinalizeProgramUnits();
    EXPECT_TRUE(exceptionClassNames().empty());
    EXPECT_EQ(FindProxyClass(IID_IROchat, true), nullptr);
    EXPECT_EQ(TryFindClassFactory("ROchat"), nullptr);
    EXPECT_EQ(FindTransportChannelClass("TROIndyHTTPChannel", true), nullptr);
    // Start-up after exit fills the registries again, so exit must not leave them marked as
    // already done.
    InitProgramUnits();
    EXPECT_EQ(exceptionClassNames(), startUp);
}

// The decoder's limit is the process's, set at start-up: decoding a picture neither sets nor widens it.
TEST(ProgramUnits, PicturesDecodeUnderTheLimitOfTheStart) {
    InitProgramUnits();
    TPictureDecodeBudget budget(kMaxDecodingPictureBytes);
    EXPECT_FALSE(DecodePicture(png(600, 600).get(), nullptr, budget).isNull());
    QImageReader::setAllocationLimit(1); // 1 MB: a 600 x 600 ARGB picture needs 1.4
    EXPECT_THROW(DecodePicture(png(600, 600).get(), nullptr, budget), EROException);
    // A 400 x 400 ARGB picture needs 640,000 bytes, under the 1 MB limit, so it still decodes
    // after the larger one was refused.
    EXPECT_FALSE(DecodePicture(png(400, 400).get(), nullptr, budget).isNull());
    EXPECT_EQ(QImageReader::allocationLimit(), 1);
    // Start-up puts back kPictureAllocationLimitMB; without it, later tests in this process would
    // decode under the 1 MB limit.
    InitProgramUnits();
    EXPECT_EQ(QImageReader::allocationLimit(), kPictureAllocationLimitMB);
}
