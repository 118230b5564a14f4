/*
 * Turns result codes into "code@text" strings and back, builds property type codes and
 * name@type@value tree entries, and writes and reads a CMessage's four fields. A read that fails
 * at any field leaves the reader where it started and the record cleared.
 */
#include "message/message.h"

#include <limits>

#include "message/message_codec.h"

namespace kelm {

std::string_view ResultText(std::int32_t code) {
  switch (code) {
    case kResultFunctional:
      return "Functional";
    case kResultError:
      return "Error";
    case kResultAccessDenied:
      return "Access Denied";
    case kResultNotFound:
      return "Not found";
    case kResultAbort:
      return "Abort";
    case kResultInvalidArgument:
      return "Invalid argument";
    case kResultTimeOut:
      return "Time Out";
    default:
      return {};
  }
}

std::string FormatResult(std::int32_t code) {
  std::string out = std::to_string(code);
  out += '@';
  out += ResultText(code);
  return out;
}

// Skips leading spaces and tabs and one sign, then reads digits. The loop bound of max+1 lets
// "-2147483648" through, while "2147483648" passes the loop and is refused below with 0. For
// example, "806@Time Out" gives 806 and "@x" gives 0.
std::int32_t ParseResultCode(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digitsStart = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return 0;
  }
  if (i == digitsStart) return 0;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::string PropertyType(bool readable, bool writable, bool isVolatile) {
  std::string t = "p";
  t += readable ? 'r' : '-';
  t += writable ? 'w' : (isVolatile ? 'v' : '-');
  return t;
}

std::string TreeEntry(std::string_view name, std::string_view type, std::string_view value) {
  std::string out;
  out.reserve(name.size() + type.size() + value.size() + 2);
  out.append(name).append(1, '@').append(type).append(1, '@').append(value);
  return out;
}

void CMessage::Clear() {
  code = -1;
  id = 0;
  status = 0;
  text.clear();
}

void CMessage::Serialize(ArchiveWriter& ar) const {
  ar.WriteInt32(code);
  ar.WriteInt32(id);
  ar.WriteInt32(status);
  ar.WriteString(text);
}

DecodeStatus CMessage::Load(ArchiveReader& ar) {
  const std::size_t start = ar.position();
  std::int32_t c = 0, i = 0, st = 0;
  DecodeStatus s = ar.ReadInt32(c);
  if (s == DecodeStatus::kOk) s = ar.ReadInt32(i);
  if (s == DecodeStatus::kOk) s = ar.ReadInt32(st);
  // Straight into the text, which keeps its buffer: a reader that decodes record after record
  // into one message allocates nothing for texts that fit what it already holds.
  if (s == DecodeStatus::kOk) s = ar.ReadString(text);
  // The three numbers are assigned only once every read has succeeded, so a failed read never
  // leaves a mix of old and new values.
  if (s == DecodeStatus::kOk) {
    code = c;
    id = i;
    status = st;
  } else {
    // Rewinding to the record's start lets a caller that got kNeedMore decode the whole record
    // again once more bytes arrive.
    ar.seek(start);
    Clear();
  }
  return s;
}

}  // namespace kelm
