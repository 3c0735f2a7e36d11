#pragma once
// The numeric and text rules the pages were written against: 16-bit checked integers, rounding
// halves to even, lenient and strict numbers, exact splitting, and the one run-time error type.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plasma {

enum class ErrorKind {
  Overflow,
  TypeMismatch,
  SubscriptOutOfRange,
  FileNotFound,
  TransferFailed,
  InvalidPicture,
  BadDocument,
};

const char* errorKindName(ErrorKind kind);

// The single run-time error of the display. A procedure with an error trap catches it, blacks the
// screen and logs one line; everything else passes it on.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(ErrorKind kind, const std::string& message);
  ErrorKind kind() const { return kind_; }
  // The message without the kind in front of it.
  const std::string& message() const { return message_; }

 private:
  ErrorKind kind_;
  std::string message_;
};

// Runs body; a RuntimeError from it is raised again, of the same kind, with "context: " in front of
// its message, so that a log line can say which record or field it came from.
template <typename F>
auto withContext(const std::string& context, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const RuntimeError& e) {
    throw RuntimeError(e.kind(), context + ": " + e.message());
  }
}

using Int16 = std::int16_t;

// Narrows a wide integer to 16 bits; outside -32768..32767 is an overflow.
Int16 checked16(long long value);

// Converts a computed value to a 16-bit integer: nearest, halves to the even neighbour.
Int16 round16(double value);

// Nearest 32-bit integer, halves to even; overflow outside the 32-bit range.
std::int32_t round32(double value);

// Nearest integer, halves to even, without a range check (for pixel positions).
double roundHalfEven(double value);

// Integer part of a coordinate, towards minus infinity.
double floorCoordinate(double value);

// The value rounded to single precision, as the legacy runtime held it.
double toSingle(double value);

Int16 add16(Int16 a, Int16 b);
Int16 sub16(Int16 a, Int16 b);

// The leading number of a text: leading spaces skipped, optional sign, digits, optional fraction;
// reading stops at the first character that cannot continue the number; 0 when there is none.
double lenientValue(std::string_view text);

// A text that must be an integer: surrounding spaces allowed, optional sign, digits and an optional
// fraction (rounded half to even). Anything else is a type mismatch; out of range an overflow.
Int16 strictInt16(std::string_view text);

// Splits on one character with exact comparison, keeping empty parts. The empty string has no
// parts at all.
std::vector<std::string> split(std::string_view text, char separator);

// Element i of a list; past either end is a subscript error.
template <typename T>
const T& item(const std::vector<T>& list, long long index) {
  if (index < 0 || index >= static_cast<long long>(list.size())) {
    throw RuntimeError(ErrorKind::SubscriptOutOfRange,
                       "index " + std::to_string(index) + " outside a list of " +
                           std::to_string(list.size()));
  }
  return list[static_cast<std::size_t>(index)];
}

// Slot i of a named list; past either end is a subscript error that names the list and the slot.
template <typename T>
const T& item(const std::vector<T>& list, long long index, std::string_view listName) {
  if (index < 0 || index >= static_cast<long long>(list.size())) {
    throw RuntimeError(ErrorKind::SubscriptOutOfRange,
                       std::string(listName) + " has no slot " + std::to_string(index) +
                           " (it holds " + std::to_string(list.size()) + ")");
  }
  return list[static_cast<std::size_t>(index)];
}

// Minutes after midnight of "H:M" as a double: lenient hours x 60 + lenient minutes. A text without
// ":" has no minute part and is a subscript error that quotes the text.
double minuteOfDayExact(std::string_view hm);

// The same, rounded half to even into a 16-bit integer.
Int16 minuteOfDay(std::string_view hm);

// Decimal digits of a 16-bit value, with a leading minus sign when negative.
std::string decimal(long long value);

// Escapes control bytes for a log line and cuts it to a readable length. Text from a server can
// carry terminal controls or line breaks that would forge or erase log lines, so control bytes
// (C1 controls encoded in UTF-8 included) become \xNN or \uNNNN escapes, bytes that are not UTF-8
// become \xNN, and the cut falls between characters, never inside one.
std::string escapeForLog(std::string_view text, std::size_t maxLength = 80);

// The URL with the password of its user part replaced by "***" ("http://user:***@host/..."; a
// user part without a password is all masked), for logs and the status file.
std::string maskCredentials(std::string_view url);
// maskCredentials, then escaped for a log line.
std::string urlForLog(std::string_view url);

}  // namespace plasma
