/*
 * Builds the statuses the library reports: a failure gets its code and kind when it is made, and
 * each message is formatted by printf rules and tagged with the channel it is printed on.
 * PrefixErr and AppendMessages carry another status's messages over, the first joining them into
 * one standard-error message behind a prefix, the second keeping them as they are.
 */
#include "status.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The length is measured on a copy, since a va_list can be read only once; the buffer has one
  // more byte for vsnprintf's terminating null, which the resize drops. Example: "%d x %d" with
  // 100, 100 measures 9, writes into 10 bytes and keeps 9.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string Status::Text() const {
  std::string text;
  for (const Message& m : messages) text += m.text;
  return text;
}

void AddOut(Status* status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  status->messages.push_back({Channel::kOut, FormatText(format, args)});
  va_end(args);
}

void AddErr(Status* status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  status->messages.push_back({Channel::kErr, FormatText(format, args)});
  va_end(args);
}

Status FailOut(Failure kind, int code, const char* format, ...) {
  Status status;
  status.code = code;
  status.kind = kind;
  va_list args;
  va_start(args, format);
  status.messages.push_back({Channel::kOut, FormatText(format, args)});
  va_end(args);
  return status;
}

Status FailErr(Failure kind, int code, const char* format, ...) {
  Status status;
  status.code = code;
  status.kind = kind;
  va_list args;
  va_start(args, format);
  status.messages.push_back({Channel::kErr, FormatText(format, args)});
  va_end(args);
  return status;
}

Status Fail(Failure kind, int code) {
  Status status;
  status.code = code;
  status.kind = kind;
  return status;
}

Status PrefixErr(const Status& from, const char* format, ...) {
  Status status;
  status.code = from.code;
  status.kind = from.kind;
  va_list args;
  va_start(args, format);
  status.messages.push_back({Channel::kErr, FormatText(format, args) + from.Text()});
  va_end(args);
  return status;
}

void AppendMessages(Status* into, const Status& from) {
  into->messages.insert(into->messages.end(), from.messages.begin(), from.messages.end());
}
