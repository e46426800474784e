// What a library call reports: a result code, the kind of failure, and the
// text that the programs print for it. The library never prints and never
// ends the process; the programs decide what to do with a status (print its
// messages, choose an exit status), and other callers (tests, bindings) read
// it as data.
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

// What kind of failure a status is. The code stays the module's own number
// (the programs print some of them); the kind is what callers that merge
// several modules act on, so "stopped" or "no memory" never depend on one
// module's numbering.
enum class Failure {
  kNone,         // success
  kBadArgument,  // a size, name, number or setting the caller passed that cannot be used
  kBadInput,     // an input file missing, short, damaged or not what it should be
  kIo,           // reading or writing failed below the file's content (a write, a rename)
  kNoMemory,     // memory could not be allocated
  kDevice,       // the device, a kernel, an FFT or a thread of the platform failed
  kOutOfOrder,   // a call out of order (not set up, no run under way, ...)
  kCancelled,    // the caller cancelled the operation
  kStopped,      // a run ended between passes because a stop was asked
};

struct Status {
  int code = 0;                   // 0 for success, otherwise the operation's own result code
  std::vector<Message> messages;  // in the order the program prints them
  Failure kind = Failure::kNone;  // set with the code where the failure is made

  bool ok() const { return code == 0; }
  // Every message in order, joined, for callers that show one text.
  std::string Text() const;
};

// The text that printf rules make of format and args.
std::string FormatText(const char* format, va_list args);

// Appends a formatted message (printf rules) to a status.
void AddOut(Status* status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AddErr(Status* status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A failure of kind with code and one formatted message. Every failure is made
// with its kind: there is no failure without one.
Status FailOut(Failure kind, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
Status FailErr(Failure kind, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A failure of kind with code and no message.
Status Fail(Failure kind, int code);

// from, a failure, with a prefix: its code and kind kept, its messages joined
// into one on standard error behind the formatted prefix (printf rules). For
// callers that say where a failure of another module happened.
Status PrefixErr(const Status& from, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends the messages of from to into, keeping their order.
void AppendMessages(Status* into, const Status& from);
