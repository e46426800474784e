/*
 * Routes libtiff's error and warning callbacks into a Status. The constructor allocates open
 * options and registers the handlers with the status as their user data, so each message becomes
 * an error-channel message. The destructor frees the options, and the status must outlive any TIFF
 * opened with them.
 */
#include "tiff_messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

void Add(void* user_data, const char* module, const char* kind, const char* format,
         va_list args) {
  Status* status = static_cast<Status*>(user_data);
  // A null module gives the message with no prefix, e.g. "Bad tag.\n" rather than "name: Bad
  // tag.\n".
  std::string text = module != nullptr ? std::string(module) + ": " : std::string();
  text += kind;
  text += FormatText(format, args);
  text += ".\n";
  status->messages.push_back({Channel::kErr, text});
}

int OnError(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  Add(user_data, module, "", format, args);
  return 1;  // handled: libtiff prints nothing
}

int OnWarning(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  Add(user_data, module, "Warning, ", format, args);
  return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // handled: neither printed nor kept
}

}  // namespace

TiffMessages::TiffMessages(Status* status, bool keep_warnings)
    : options_(TIFFOpenOptionsAlloc()) {
  if (options_ == nullptr) return;
  TIFFOpenOptionsSetErrorHandlerExtR(options_, OnError, status);
  TIFFOpenOptionsSetWarningHandlerExtR(options_, keep_warnings ? OnWarning : DropWarning, status);
}

TiffMessages::~TiffMessages() {
  if (options_ != nullptr) TIFFOpenOptionsFree(options_);
}
