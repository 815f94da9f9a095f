// A text formatted as printf does, whole, for the reasons and lines the
// engine hands up.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

// Any thread. The text `format` makes of `args`, however long; empty when
// the format cannot be applied. Leaves `args` for the caller to end.
inline std::string vprinted(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
inline std::string vprinted(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int size = vsnprintf(nullptr, 0, format, args);
  std::string text(size > 0 ? (size_t)size : 0, '\0');
  if (size > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Any thread. The same, from the arguments themselves.
inline std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vprinted(format, args);
  va_end(args);
  return text;
}
