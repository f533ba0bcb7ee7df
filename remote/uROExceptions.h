// The exception family of the remote call layer and the registry that rebuilds a received
// exception by its class name.
#pragma once

#include "SysUtils.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

// The root of the serializers: exceptions and structs stream their published properties through
// it without knowing the concrete serializer. The object is passed as a pointer to its most
// derived part together with its dynamic type, which selects the object's run-time type table.
class TROBaseSerializer {
  public:
    virtual ~TROBaseSerializer() = default;
    virtual const char* className() const { return "TROBaseSerializer"; }
    // Both raise EAbstractError here; TROSerializer supplies them.
    virtual void ReadObjectProperties(void* object, const std::type_info& type);
    virtual void WriteObjectProperties(void* object, const std::type_info& type);
};

// Declares a class of the family: the text constructors of its base, its class name, and Raise,
// which throws a copy keeping the class. Other units declare their classes the same way:
//     RO_EXCEPTION_CLASS(EROSendNoResponse, EROException);
#define RO_EXCEPTION_CLASS(Name, Base)                                                                       \
    class Name : public Base {                                                                               \
      public:                                                                                                \
        using Base::Base;                                                                                    \
        static constexpr const char* ClassName = #Name;                                                      \
        const char* className() const override { return ClassName; }                                         \
        [[noreturn]] void Raise() const override { throw *this; }                                            \
    }

class EROException : public Exception {
  public:
    using Exception::Exception;
    static constexpr const char* ClassName = "EROException";
    const char* className() const override { return ClassName; }
    // Throws a copy of this object as its own class.
    [[noreturn]] virtual void Raise() const { throw *this; }

    // Copies the message text from another exception of the family; anything else changes nothing.
    virtual void Assign(const std::exception& source);
    // The family has no published properties, so these stream nothing but still ask the serializer.
    virtual void ReadProperties(TROBaseSerializer& serializer);
    virtual void WriteProperties(TROBaseSerializer& serializer);
};

// Carries an extra text that may follow a server exception in an exception message.
class EROServerException : public EROException {
  public:
    using EROException::EROException;
    EROServerException(std::string message, std::string extra)
        : EROException(std::move(message)), ExtraText(std::move(extra)) {}
    static constexpr const char* ClassName = "EROServerException";
    const char* className() const override { return ClassName; }
    [[noreturn]] void Raise() const override { throw *this; }

    std::string ExtraText;
};

RO_EXCEPTION_CLASS(EROUnregisteredServerException, EROServerException);
RO_EXCEPTION_CLASS(EROChannelBusy, EROException);
RO_EXCEPTION_CLASS(EROSessionNotFound, EROException);
RO_EXCEPTION_CLASS(EROSessionExpired, EROSessionNotFound);
RO_EXCEPTION_CLASS(SessionNotFoundException, EROSessionNotFound);
RO_EXCEPTION_CLASS(EROInvalidStream, EROException);
RO_EXCEPTION_CLASS(EROUserError, EROException);
RO_EXCEPTION_CLASS(EROUnknownItem, EROException);
RO_EXCEPTION_CLASS(EROUnknownType, EROUnknownItem);
RO_EXCEPTION_CLASS(EROCircularReference, EROException);
RO_EXCEPTION_CLASS(EROIDEProblem, EROException);
RO_EXCEPTION_CLASS(EROMessageTooLarge, EROException);
RO_EXCEPTION_CLASS(EROQueueFull, EROException);
RO_EXCEPTION_CLASS(SessionDoesNotHaveRequiredRolesException, EROException);

// An empty text becomes "URI can not be parsed".
class EROIncorrectUri : public EROException {
  public:
    explicit EROIncorrectUri(const std::string& message = {}, int helpContext = 0);
    static constexpr const char* ClassName = "EROIncorrectUri";
    const char* className() const override { return ClassName; }
    [[noreturn]] void Raise() const override { throw *this; }
};

// A class reference: the class name and how to build an exception of the class from a text.
struct TROExceptionClassInfo {
    const char* Name;
    std::unique_ptr<EROException> (*Create)(const std::string& message);
};
using TROExceptionClass = const TROExceptionClassInfo*;

// The class reference of E (one object per class, so references compare by address).
template <class E> TROExceptionClass ExceptionClass() {
    static const TROExceptionClassInfo info{E::ClassName,
                                            [](const std::string& message) -> std::unique_ptr<EROException> {
                                                return std::make_unique<E>(message);
                                            }};
    return &info;
}

// Builds an exception of the class with the text and throws it as that class.
[[noreturn]] void RaiseExceptionOfClass(TROExceptionClass cls, const std::string& message);

// The registry. Filled at start-up, only read while calls are made.
void RegisterExceptionClass(TROExceptionClass cls);
void UnregisterExceptionClass(TROExceptionClass cls);
// The first registered class whose name equals name with only a-z folded to capitals;
// EROUnregisteredServerException when none does. Never null.
TROExceptionClass FindExceptionClass(std::string_view name);
// The registered classes in registration order.
std::vector<TROExceptionClass> RegisteredExceptionClasses();

template <class E> void RegisterExceptionClass() {
    RegisterExceptionClass(ExceptionClass<E>());
}
template <class E> void UnregisterExceptionClass() {
    UnregisterExceptionClass(ExceptionClass<E>());
}

// Registers this unit's six classes once (repeated calls change nothing); FinalizeROExceptions
// unregisters them again and allows a later InitROExceptions to register them anew. The program
// calls InitROExceptions at start-up before the units that register their own classes.
void InitROExceptions();
void FinalizeROExceptions();

// How any exception goes out on the wire: our classes by their class name and message, a foreign
// std::exception as "Exception" with its what().
std::string ExceptionClassName(const std::exception& e);
std::string ExceptionMessage(const std::exception& e);
