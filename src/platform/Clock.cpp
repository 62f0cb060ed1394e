/*
 * Converts between POSIX time and local day counts, and turns the latter into calendar fields and
 * text. SystemClock::now passes the system time through DateTimeFromUnix, which adds the local UTC
 * offset; UnixFromDateTime takes it off again. FormatDateTime gets its fields from DecodeDateTime,
 * which works by arithmetic alone and consults no time zone, because the value is already local.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace dkx {

namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime
constexpr double kSecondsPerDay = 86400.0;
}  // namespace

TDateTime SystemClock::now() const {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
  return DateTimeFromUnix(static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000));
}

TDateTime DateTimeFromUnix(std::time_t seconds, long nanoseconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is the offset east of UTC in seconds, daylight saving included. Second 0 in a zone
  // one hour ahead gives 25569 + 3600/86400, about 25569.0417.
  double localSeconds = static_cast<double>(seconds) + static_cast<double>(local.tm_gmtoff);
  return kUnixEpochDays + (localSeconds + nanoseconds / 1e9) / kSecondsPerDay;
}

std::time_t UnixFromDateTime(TDateTime dt) {
  // Local seconds first, then the offset that was in force at that moment.
  double localSeconds = (dt - kUnixEpochDays) * kSecondsPerDay;
  // floor rounds down before 1970 too, where a plain cast would round towards zero.
  auto guess = static_cast<std::time_t>(std::floor(localSeconds));
  std::tm local{};
  localtime_r(&guess, &local);
  return guess - local.tm_gmtoff;
}

DateTimeParts DecodeDateTime(TDateTime dt) {
  // Round to whole milliseconds first so that 23:59:59.9996 does not show 60 s.
  long long ms = std::llround((dt - kUnixEpochDays) * kSecondsPerDay * 1000.0);
  // Rounds down for negative values as well, so msOfDay stays within 0..86399999: ms = -1 gives
  // day -1 and 23:59:59.999.
  long long days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  long long msOfDay = ms - days * 86400000;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long long z = days + 719468;
  // Counts in 400-year cycles of 146097 days, with years starting on 1 March so that the leap day
  // comes last. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1
  // January; the step for m <= 2 turns 1969 into 1970.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  DateTimeParts p{};
  p.year = static_cast<int>(y);
  p.month = static_cast<int>(m);
  p.day = static_cast<int>(d);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  return p;
}

std::string FormatDateTime(const std::string& pattern, TDateTime dt) {
  DateTimeParts p = DecodeDateTime(dt);
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < pattern.size();) {
    auto starts = [&](const char* s) { return pattern.compare(i, std::char_traits<char>::length(s), s) == 0; };
    // Must be tested before "yy", which would otherwise match twice. Months are "mm" and minutes
    // "nn"; a single letter such as "d" is copied as it stands.
    if (starts("yyyy")) {
      std::snprintf(buf, sizeof buf, "%04d", p.year);
      out += buf;
      i += 4;
    } else if (starts("yy")) {
      std::snprintf(buf, sizeof buf, "%02d", p.year % 100);
      out += buf;
      i += 2;
    } else if (starts("dd") || starts("mm") || starts("hh") || starts("nn") || starts("ss")) {
      int v = pattern[i] == 'd' ? p.day : pattern[i] == 'm' ? p.month : pattern[i] == 'h' ? p.hour
              : pattern[i] == 'n' ? p.minute : p.second;
      std::snprintf(buf, sizeof buf, "%02d", v);
      out += buf;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace dkx
