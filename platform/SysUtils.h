// Base exception class and the formatting routine the layers raise their texts through.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The root of every exception the libraries raise: a message text and a help context.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message = {}, int helpContext = 0)
        : Message(std::move(message)), HelpContext(helpContext) {}
    ~Exception() override = default;

    const char* what() const noexcept override { return Message.c_str(); }
    // Class names are observable: they travel on the wire and pick classes out of registries.
    virtual const char* className() const { return "Exception"; }

    std::string Message;
    int HelpContext;
};

class EConvertError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EConvertError"; }
};

class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception("Out of memory") {}
    const char* className() const override { return "EOutOfMemory"; }
};

class EAbstractError : public Exception {
  public:
    EAbstractError() : Exception("Abstract Error") {}
    const char* className() const override { return "EAbstractError"; }
};

// A failed "as" cast of an object or interface.
class EInvalidCast : public Exception {
  public:
    EInvalidCast() : Exception("Invalid type cast") {}
    using Exception::Exception;
    const char* className() const override { return "EInvalidCast"; }
};

// A resource the program does not contain: "Resource \"%s\" not found".
class EResNotFound : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EResNotFound"; }
};

// The text without the bytes up to the blank (control characters included) at both ends.
std::string Trim(std::string_view s);
// The same, as a view of s.
std::string_view TrimView(std::string_view s);
// Equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// One argument of Format: integers, floats and texts.
using TFormatArg = std::variant<int64_t, uint64_t, double, std::string>;

// Pascal-style formatting: %s %d %u %x %f %g %e %n %m %p %%, with optional index, flags ("-"),
// width and precision ("%5.2f", "%-10s", "%*d" is not supported). A missing argument or a
// mismatched type raises EConvertError "Format '%s' invalid or incompatible with argument".
std::string Format(std::string_view fmt, const std::vector<TFormatArg>& args);
