// What a library call reports: a result code and the text that the programs
// print for it. The library never prints and never ends the process; the
// programs decide what to do with a status (print its messages, choose an
// exit status), and other callers (tests, bindings) read it as data.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

// Where a program prints a message.
enum class Channel { kOut, kErr };  // standard output, standard error

struct Message {
  Channel channel;
  std::string text;  // printed as it stands: newlines included where the program prints them
};

struct Status {
  int code = 0;                   // 0 for success, otherwise the operation's own result code
  std::vector<Message> messages;  // in the order the program prints them

  bool ok() const { return code == 0; }
  // Every message in order, joined, for callers that show one text.
  std::string Text() const;
};

// The text that printf rules make of format and args.
std::string FormatText(const char* format, va_list args);

// Appends a formatted message (printf rules) to a status.
void AddOut(Status* status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AddErr(Status* status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A failure with code and one formatted message.
Status FailOut(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
Status FailErr(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends the messages of from to into, keeping their order.
void AppendMessages(Status* into, const Status& from);
