/*
 * Checks the exception family: each class's name, base class and factory, how a class raises and
 * copies itself, and the process-wide registry that turns a class name back into a factory. The
 * Registry fixture calls InitROExceptions before each test, so the six start-up classes are
 * present even after a test that finalizes them. Tests that register a class unregister it again,
 * because the registry is shared by all tests. A name that is not registered resolves to the
 * EROUnregisteredServerException class, not to null.
 */
#include "uROExceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

namespace {

// A class used only by these tests, so registrations can be added and removed without touching the
// start-up ones.
RO_EXCEPTION_CLASS(ETestOnlyException, EROException);

struct Registry : ::testing::Test {
    void SetUp() override { InitROExceptions(); }
};

// The static_assert fixes the base at compile time. The factory must build an object of the
// dynamic type E, whose class name and registry name agree and which carries the given text.
template <class E, class Base> void expectClass(const char* name) {
    static_assert(std::is_base_of_v<Base, E>);
    auto e = ExceptionClass<E>()->Create("text");
    EXPECT_STREQ(e->className(), name);
    EXPECT_STREQ(ExceptionClass<E>()->Name, name);
    EXPECT_NE(dynamic_cast<E*>(e.get()), nullptr) << name;
    EXPECT_EQ(e->Message, "text");
}

TEST(ExceptionFamily, EveryClassAnswersItsNameAndDescendsFromItsBase) {
    static_assert(std::is_base_of_v<Exception, EROException>);
    expectClass<EROException, Exception>("EROException");
    expectClass<EROServerException, EROException>("EROServerException");
    expectClass<EROUnregisteredServerException, EROServerException>("EROUnregisteredServerException");
    expectClass<EROChannelBusy, EROException>("EROChannelBusy");
    expectClass<EROSessionNotFound, EROException>("EROSessionNotFound");
    expectClass<EROSessionExpired, EROSessionNotFound>("EROSessionExpired");
    expectClass<SessionNotFoundException, EROSessionNotFound>("SessionNotFoundException");
    expectClass<EROInvalidStream, EROException>("EROInvalidStream");
    expectClass<EROUserError, EROException>("EROUserError");
    expectClass<EROUnknownItem, EROException>("EROUnknownItem");
    expectClass<EROUnknownType, EROUnknownItem>("EROUnknownType");
    expectClass<EROCircularReference, EROException>("EROCircularReference");
    expectClass<EROIDEProblem, EROException>("EROIDEProblem");
    expectClass<EROMessageTooLarge, EROException>("EROMessageTooLarge");
    expectClass<EROQueueFull, EROException>("EROQueueFull");
    expectClass<SessionDoesNotHaveRequiredRolesException, EROException>(
        "SessionDoesNotHaveRequiredRolesException");
    expectClass<EROIncorrectUri, EROException>("EROIncorrectUri");
}

TEST(ExceptionFamily, IncorrectUriDefaultsItsText) {
    // An empty text and a missing text both fall back to the default message.
    EXPECT_EQ(EROIncorrectUri("").Message, "URI can not be parsed");
    EXPECT_EQ(EROIncorrectUri().Message, "URI can not be parsed");
    EXPECT_EQ(EROIncorrectUri("Port number is invalid in URI").Message, "Port number is invalid in URI");
}

TEST(ExceptionFamily, RaiseThrowsTheObjectsOwnClassWithItsExtraText) {
    EROServerException original("Unsupported message type 7.", "extra");
    const EROException& asBase = original;
    try {
        // Raise is called through a base reference but throws the object's own class, and
        // ExtraText travels with it.
        asBase.Raise();
    } catch (const EROServerException& e) {
        EXPECT_EQ(e.Message, "Unsupported message type 7.");
        EXPECT_EQ(e.ExtraText, "extra");
        return;
    }
    FAIL();
}

TEST(ExceptionFamily, AssignCopiesTheTextOnlyFromTheFamily) {
    EROException target("old");
    target.Assign(EROChannelBusy("Channel is busy. Try again later."));
    EXPECT_EQ(target.Message, "Channel is busy. Try again later.");
    // Text is copied only from EROException descendants. A std::runtime_error or a plain Exception
    // leaves the message unchanged.
    target.Assign(std::runtime_error("foreign"));
    target.Assign(Exception("platform"));
    EXPECT_EQ(target.Message, "Channel is busy. Try again later.");
}

struct RecordingSerializer : TROBaseSerializer {
    // Records the object address and type_info it receives, so the test can see what
    // WriteProperties and ReadProperties pass on.
    void ReadObjectProperties(void* object, const std::type_info& type) override {
        read = object, readType = &type;
    }
    void WriteObjectProperties(void* object, const std::type_info& type) override {
        written = object, writtenType = &type;
    }
    void* read = nullptr;
    void* written = nullptr;
    const std::type_info* readType = nullptr;
    const std::type_info* writtenType = nullptr;
};

TEST(ExceptionFamily, PropertiesAreStreamedThroughTheSerializerWithTheDynamicType) {
    EROUnknownType e("Type \"tkSet\" not supported");
    EROException& base = e;
    RecordingSerializer s;
    base.WriteProperties(s);
    base.ReadProperties(s);
    // The address is that of the whole object and the type is the dynamic one, though both calls
    // went through a base reference.
    EXPECT_EQ(s.written, static_cast<void*>(&e));
    EXPECT_EQ(s.read, static_cast<void*>(&e));
    EXPECT_EQ(*s.writtenType, typeid(EROUnknownType));
    EXPECT_EQ(*s.readType, typeid(EROUnknownType));

    TROBaseSerializer abstract;
    // The base serializer does not implement either direction and raises EAbstractError.
    EXPECT_THROW(base.WriteProperties(abstract), EAbstractError);
    EXPECT_THROW(base.ReadProperties(abstract), EAbstractError);
}

TEST(ExceptionFamily, ForeignExceptionsGoOutAsPlainException) {
    struct Case {
        std::exception_ptr e;
        const char* name;
        const char* message;
    } cases[] = {
        {std::make_exception_ptr(std::runtime_error("disk full")), "Exception", "disk full"},
        {std::make_exception_ptr(Exception("plain")), "Exception", "plain"},
        {std::make_exception_ptr(EConvertError("bad")), "EConvertError", "bad"},
        {std::make_exception_ptr(EROUnknownType("t")), "EROUnknownType", "t"},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.e);
        } catch (const std::exception& e) {
            EXPECT_EQ(ExceptionClassName(e), c.name);
            EXPECT_EQ(ExceptionMessage(e), c.message);
        }
    }
}

TEST_F(Registry, HoldsTheSixClassesInStartUpOrderOnce) {
    // A second InitROExceptions does not add the start-up classes again.
    InitROExceptions();
    std::vector<std::string> names;
    for (auto cls : RegisteredExceptionClasses())
        names.push_back(cls->Name);
    std::vector<std::string> expected = {
        "EROUnknownType",    "EROMessageTooLarge",       "EROSessionNotFound",
        "EROSessionExpired", "SessionNotFoundException", "SessionDoesNotHaveRequiredRolesException"};
    ASSERT_GE(names.size(), expected.size());
    // Other tests may leave classes registered after the six, so only the first six are compared.
    names.resize(expected.size());
    EXPECT_EQ(names, expected);
}

TEST_F(Registry, FindsRegisteredNamesIgnoringOnlyAsciiCase) {
    struct Case {
        const char* name;
        const char* found;
    } cases[] = {
        {"EROUnknownType", "EROUnknownType"},
        {"erounknowntype", "EROUnknownType"},
        {"EROUNKNOWNTYPE", "EROUnknownType"},
        {"sessiondoesnothaverequiredrolesexception", "SessionDoesNotHaveRequiredRolesException"},
        {"Exception", "EROUnregisteredServerException"},
        {"EROException", "EROUnregisteredServerException"},
        {"EROChannelBusy", "EROUnregisteredServerException"},
        {"", "EROUnregisteredServerException"},
        {"EROUnknownTyp", "EROUnregisteredServerException"},
        // "\xC3\xA9" (e acute) against "\xC3\x89" (E acute): letters outside a-z do not fold.
        {"ETESTONLY\xC3\x89", "EROUnregisteredServerException"},
    };
    // The test class is registered so that the non-ASCII case has a near match it must miss.
    RegisterExceptionClass(ExceptionClass<ETestOnlyException>());
    for (const auto& c : cases)
        EXPECT_STREQ(FindExceptionClass(c.name)->Name, c.found) << c.name;
    UnregisterExceptionClass<ETestOnlyException>();
}

TEST_F(Registry, RebuiltExceptionKeepsItsClass) {
    try {
        // The name is found ignoring case, and the factory rebuilds the exact subclass, which can
        // be caught as its base.
        RaiseExceptionOfClass(FindExceptionClass("erosessionexpired"), "gone");
        FAIL();
    } catch (const EROSessionNotFound& e) {
        EXPECT_STREQ(e.className(), "EROSessionExpired");
        EXPECT_EQ(e.Message, "gone");
        EXPECT_NE(dynamic_cast<const EROSessionExpired*>(&e), nullptr);
    }
    // The fallback class's factory raises EROUnregisteredServerException itself.
    EXPECT_THROW(RaiseExceptionOfClass(FindExceptionClass("Exception"), "x"), EROUnregisteredServerException);
}

TEST_F(Registry, RegisteringTwiceNeedsTwoUnregistrations) {
    EXPECT_STREQ(FindExceptionClass("ETestOnlyException")->Name, "EROUnregisteredServerException");
    RegisterExceptionClass<ETestOnlyException>();
    // Registrations are counted, so the first unregister keeps the class findable and only the
    // second removes it.
    RegisterExceptionClass<ETestOnlyException>();
    EXPECT_EQ(FindExceptionClass("etestonlyexception"), ExceptionClass<ETestOnlyException>());
    UnregisterExceptionClass<ETestOnlyException>();
    EXPECT_EQ(FindExceptionClass("ETestOnlyException"), ExceptionClass<ETestOnlyException>());
    UnregisterExceptionClass<ETestOnlyException>();
    EXPECT_STREQ(FindExceptionClass("ETestOnlyException")->Name, "EROUnregisteredServerException");
    auto before = RegisteredExceptionClasses();
    UnregisterExceptionClass<ETestOnlyException>();
    // Unregistering a class that is no longer registered leaves the list as it was.
    EXPECT_EQ(RegisteredExceptionClasses(), before);
}

TEST_F(Registry, FinalizeUnregistersAndInitRegistersAgain) {
    // Finalizing removes the start-up classes. The fixture registers them again before the next
    // test.
    FinalizeROExceptions();
    EXPECT_STREQ(FindExceptionClass("EROUnknownType")->Name, "EROUnregisteredServerException");
    InitROExceptions();
    EXPECT_STREQ(FindExceptionClass("EROUnknownType")->Name, "EROUnknownType");
}

} // namespace

namespace {

// Two classes registered under one name: the first registered one is found, and once it goes,
// the second.
TEST_F(Registry, OfTwoClassesOfOneNameTheFirstRegisteredIsFound) {
    // The two names differ only in case, so one lookup matches both. They are static so the
    // registered pointers stay valid, and their factories build different classes.
    static const TROExceptionClassInfo first{"EDuplicate",
                                             [](const std::string& m) -> std::unique_ptr<EROException> {
                                                 return std::make_unique<EROUserError>(m);
                                             }};
    static const TROExceptionClassInfo second{"EDUPLICATE",
                                              [](const std::string& m) -> std::unique_ptr<EROException> {
                                                  return std::make_unique<EROQueueFull>(m);
                                              }};
    RegisterExceptionClass(&first);
    RegisterExceptionClass(&second);
    EXPECT_EQ(FindExceptionClass("eduplicate"), &first);
    UnregisterExceptionClass(&first);
    EXPECT_EQ(FindExceptionClass("eduplicate"), &second);
    UnregisterExceptionClass(&second);
    EXPECT_STREQ(FindExceptionClass("EDuplicate")->Name, "EROUnregisteredServerException");
}

} // namespace
