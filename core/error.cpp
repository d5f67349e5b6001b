// The error type's construction and the raise helper.
#include "error.h"

#include <utility>

namespace zeq {

// The text is built once here, so what() can return a pointer into it without allocating.
Error::Error(int code, unsigned location, Cause cause)
    : code_(code),
      location_(location),
      text_("error " + std::to_string(code) + " at " + std::to_string(location)),
      cause_(std::move(cause)) {}

void Error::about(Subject subject) {
  // The first with_subject frame that the unwinding error passes sets the kind; outer frames then
  // change nothing.
  if (subject_.kind == Subject::Kind::none) subject_ = std::move(subject);
}

void raise(int code, Where where) {
  throw Error(code, where.line());
}

void raise(int code, Cause cause, Where where) {
  throw Error(code, where.line(), std::move(cause));
}

}  // namespace zeq
