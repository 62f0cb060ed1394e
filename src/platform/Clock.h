#pragma once
// Date-times as the server computes with them: days since 1899-12-30 00:00
// local time, the fraction being the time of day. Ages and deadlines of the
// server are day fractions (0.0001 days = 8.64 s), so they are kept in this
// form. The program uses SystemClock; tests use a fake clock.
#include <ctime>
#include <string>

namespace dkx {

using TDateTime = double;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TDateTime now() const = 0;
};

class SystemClock : public Clock {
 public:
  TDateTime now() const override;
};

// Converts a POSIX time (seconds and nanoseconds since the epoch, UTC) into
// a local TDateTime, and back.
TDateTime DateTimeFromUnix(std::time_t seconds, long nanoseconds = 0);
std::time_t UnixFromDateTime(TDateTime dt);

struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};
DateTimeParts DecodeDateTime(TDateTime dt);

// Formats with the letters d, m, yyyy, yy, h, n, s: "dd" two-digit day,
// "mm" two-digit month, "yyyy" year, "hh" hour, "nn" minutes, "ss" seconds;
// every other character is copied. Used for log stamps and file names.
std::string FormatDateTime(const std::string& pattern, TDateTime dt);

}  // namespace dkx
