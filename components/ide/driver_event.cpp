/*
 * Turns one raw driver event record into a displayable event. DecodeDriverEvent reads the code and
 * up to five argument words from fixed offsets and looks the code up in kCodes. It renders each
 * argument by the entry's Args kind (disk names from the driver, arrays and channels counted from
 * 1, LBAs in hex, temperatures and voltages scaled) and puts them into the entry's kStrings text
 * through Fill. A code missing from kCodes becomes text 2000 carrying the code in hex, and an
 * entry with text id 0 yields nothing. EventController uses the same table and argument layout to
 * find the controller of the disk, array or channel an event names.
 */
#include "components/ide/driver_event.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "components/ide/ide_log.h"

namespace tirrow {

namespace {

// One id-to-text pair. The texts use printf-style conversions, but Fill fills them with strings
// that are already rendered, so the conversion letters only mark positions.
struct StringEntry {
  int id;
  const char* text;
};

// The texts are the same in both languages the component carries.
constexpr StringEntry kStrings[] = {
    {2000, "Unknown Error, Code = 0x%x (new code in driver, update utility)"},
    {2001, "ECC Error : Disk %s at LBA 0x%x"},
    {2002, "Disk Set Down : %s"},
    {2003, "Disk Offline : %s"},
    {2004, "Disk Plugged in : %s"},
    {2005, "Array %d has bad sector on Disk %s at LBA 0x%x"},
    {2006, "Disk Rebuild Started : Array %d, Disk %s"},
    {2007, "Disk Synchronize Started : Array %d"},
    {2008, "Retry Disk Access : Disk %s LBA 0x%x"},
    {2009, "Array %d, Status Offline"},
    {2010, "Array %d, Status Critical"},
    {2011, "Array %d, Rebuild Completed on Disk %s"},
    {2012, "Array %d, Synchronize Completed"},
    {2013, "Array %d, Disk %s Disk Media Error at LBA %d cmd=0x%x status=0x%x"},
    {2014, "Reserved Sector Error : Disk %s at LBA 0x%x"},
    {2015, "Rebuild aborted on array %d, disk %s, at %d percent complete"},
    {2016, "Synchronization aborted on array %d, at %d percent complete"},
    {2018, "S.M.A.R.T Failure on Disk %s"},
    {2020, "ECC Error Fix Failed - Uncorrectable Error"},
    {2021, "Synchronization Comparison Error on Array %d at LBA 0x%x"},
    {2022, "Power Down Swap Box in Channel %d, %s"},
    {2023, "Power up Swap Box in Channel %d, %s"},
    {2024,
     "Driver unable to detect drive after swap, Channel %d, %s. Please Check the Drive Carrier and/or Drive and "
     "Re-try Swap"},
    {2025, "Over Temperature in Swap Enclosure, Channel %d, %s. Temp = %g \xC2\xB0 F ( %g \xC2\xB0 C)"},
    {2026, "Fan Stop in Enclosure, Channel %d, %s, RPM = %d"},
    {2027, "12V Out of Range in Swap Enclosure, Channel %d, %s, 12V=%g V"},
    {2028, "5V Out of Range in Swap Enclosure, Channel %d, %s, 5V=%gV"},
    {2029, "Address Mark Not Found : Disk %s at LBA 0x%x"},
    {2030, "Track zero not found : Disk %s at LBA 0x%x"},
    {2031, "Abort Command: Disk %s at LBA 0x%x"},
    {2032, "ID Not Found"},
    {2033, "CRC Error : Disk %s at LBA 0x%x"},
    {2109, "Fan's speed under 1000 RPM, Channel %d, %s, RPM = %d"},
};

// What the arguments of a text are, in order.
enum class Args {
  kNone,
  kDisk,                // disk
  kDiskLba,             // disk, LBA
  kArray,               // array
  kArrayDisk,           // array, disk
  kArrayDiskLba,        // array, disk, LBA
  kArrayDiskPercent,    // array, disk, percent
  kArrayPercent,        // array, percent
  kArrayLba,            // array, LBA
  kMediaError,          // array, disk, LBA (decimal), command, status
  kChannelDevice,       // channel, device
  kChannelDeviceValue,  // channel, device, value
  kTemperature,         // channel, device, Fahrenheit, Celsius
  kVoltage,             // channel, device, volts
};

// Maps one driver code to what DecodeDriverEvent shows. An eventCode of 0 and an empty title go
// with codes that carry no event or only a text. When reread is set, the driver's tables are read
// again before the arguments are rendered.
struct CodeEntry {
  std::uint32_t driverCode;
  int eventCode;
  const char* title;
  int textId;  // 0: the code carries no event
  Args args;
  bool reread;
};

// Searched linearly by driverCode, and the last match wins. Any code not listed is decoded as text
// 2000 with severity 2.
constexpr CodeEntry kCodes[] = {
    {0x80000001, 0, "", 0, Args::kNone, false},
    {0x80000002, 0, "", 0, Args::kNone, false},
    {0x80000003, 0, "", 0, Args::kNone, false},
    {0x80000004, 0, "", 2001, Args::kDiskLba, false},
    {0x80000100, 256, "Drv. Fail", 2002, Args::kDisk, true},
    {0x80000101, 257, "Dsk. PLUGIN", 2004, Args::kDisk, true},
    {0x80000102, 258, "Reserved Sector Err.", 2014, Args::kDiskLba, false},
    {0x80000103, 256, "Drv. Fail", 2003, Args::kDisk, true},
    {0x80000104, 512, "Ary. Bad Sector", 2005, Args::kArrayDiskLba, false},
    {0x80000105, 518, "Retry Task.", 2008, Args::kDiskLba, true},
    {0x80000204, 518, "Retry Task.", 2008, Args::kDiskLba, true},
    {0x40000001, 513, "Ary. Rebuild", 2006, Args::kArrayDisk, true},
    {0x50000001, 516, "Array Sync.", 2007, Args::kArray, false},
    {0x80000200, 523, "Rebuild Complete", 2011, Args::kArrayDisk, false},
    {0x80000201, 524, "Sync. Complete", 2012, Args::kArray, false},
    {0x80000202, 515, "Rebuild Stopped", 2015, Args::kArrayDiskPercent, true},
    {0x80000203, 517, "Sync. Stopped", 2016, Args::kArrayPercent, false},
    {0x80000205, 521, "Ary. Down", 2009, Args::kArray, true},
    {0x80000206, 522, "Ary. Critical", 2010, Args::kArray, true},
    {0x80000207, 525, "Ary. Disk Error", 2013, Args::kMediaError, true},
    {0x80000208, 0, "", 2021, Args::kArrayLba, false},
    {0x80000209, 0, "", 2018, Args::kDisk, false},
    {0x8000020A, 0, "", 2020, Args::kNone, false},
    {0x8000020B, 0, "", 2022, Args::kChannelDevice, false},
    {0x8000020C, 0, "", 2023, Args::kChannelDevice, false},
    {0x8000020D, 0, "", 2024, Args::kChannelDevice, false},
    {0x8000020E, 526, "Temperture Error", 2025, Args::kTemperature, false},
    {0x8000020F, 527, "FAN STOPPED", 2026, Args::kChannelDeviceValue, false},
    {0x80000210, 529, "Voltage Error", 2027, Args::kVoltage, false},
    {0x80000211, 528, "Voltage Error", 2028, Args::kVoltage, false},
    {0x80000212, 530, "FAN UNDERSPEED", 2109, Args::kChannelDeviceValue, false},
    {0x80000301, 0, "", 2029, Args::kDiskLba, false},
    {0x80000302, 0, "", 2030, Args::kDiskLba, false},
    {0x80000303, 0, "", 2031, Args::kDiskLba, false},
    {0x80000304, 0, "", 2032, Args::kNone, false},
    {0x80000305, 0, "", 2033, Args::kDiskLba, false},
};

// Lowercase hex without a prefix, where the texts supply "0x": 0x1A2B gives "1a2b". Eight hex
// digits and the terminator fit in the 16-byte buffer.
std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}
std::string Dec(long long v) { return std::to_string(v); }
// Shortest %g form: 45.0 gives "45" and 12.1 gives "12.1".
std::string General(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Puts the rendered arguments in place of the text's conversions, in order; a conversion without
// an argument is left out.
std::string Fill(std::string_view format, const std::vector<std::string>& args) {
  // next is the index of the argument that the next conversion consumes. Extra arguments are
  // ignored.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' that is the last character has no conversion after it and is copied as is.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    // "%%" gives a single '%' and consumes no argument.
    if (format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Skips exactly one character after '%', so only one-letter conversions such as %s, %d, %x and
    // %g are replaced whole. Example: "Array %d, Status Offline" with {"2"} gives "Array 2, Status
    // Offline".
    ++i;
    if (next < args.size()) out += args[next++];
  }
  return out;
}

// Device 0 is the master, and any other value is shown as the slave.
std::string DeviceWord(std::uint32_t device) { return device == 0 ? "Master" : "Slave"; }

}  // namespace

Language ProcessLanguage() {
  // The first variable that is set and non-empty decides, even when it is not Japanese. LC_ALL="C"
  // with LANG="ja_JP" gives English, while LANG="ja_JP.UTF-8" alone gives Japanese.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    return std::string_view(v).substr(0, 2) == "ja" ? Language::kJapanese : Language::kEnglish;
  }
  return Language::kEnglish;
}

// Linear search over kStrings. The language does not change the result.
std::string LoadString(int id, Language language) {
  (void)language;  // both languages carry these texts alike
  for (const auto& e : kStrings) {
    if (e.id == id) return e.text;
  }
  return {};
}

std::optional<DecodedEvent> DecodeDriverEvent(const EventRecordBytes& r, CMaroveltDriver& driver, Language language) {
  // Layout read here: code at byte 0, category at 16, arguments a0 to a2 at 20, 24 and 28, and a3
  // and a4 at 36 and 40. Bytes 32 to 35 are not read.
  const std::uint32_t code = Get32(&r[0]);
  const std::uint32_t category = Get32(&r[16]);
  const std::uint32_t a0 = Get32(&r[20]), a1 = Get32(&r[24]), a2 = Get32(&r[28]);
  const std::uint32_t a3 = Get32(&r[36]), a4 = Get32(&r[40]);

  const CodeEntry* entry = nullptr;
  for (const auto& e : kCodes) {
    if (e.driverCode == code) entry = &e;
  }
  DecodedEvent ev;
  // Unknown code: eventCode stays 0 and the title stays empty. The text is text 2000 with the code
  // in hex.
  if (!entry) {
    ev.severity = 2;
    ev.text = Fill(LoadString(2000, language), {Hex(code)});
    return ev;
  }
  // Returns before any re-read, so codes that carry no event cost no driver request.
  if (entry->textId == 0) return std::nullopt;
  // The re-read comes first so that disk names and state come from the tables as they are after
  // the event. A failure is still logged, and decoding goes on with the tables already held.
  if (entry->reread) OkOrLogOnce(driver.ReadDriverState(), "Read driver tables - driver request failed");
  ev.eventCode = entry->eventCode;
  // Category 0 gives severity 1, category 1 gives 2, and any other value gives 3.
  ev.severity = category == 0 ? 1 : category == 1 ? 2 : 3;
  ev.title = entry->title;

  auto disk = [&](std::uint32_t index) { return driver.DiskDisplayName(static_cast<int>(index)); };
  // Driver indices count from 0, so a0 = 0 is shown as "1".
  auto shown = [](std::uint32_t n) { return Dec(static_cast<long long>(n) + 1); };  // arrays and channels count from 1
  std::vector<std::string> args;
  switch (entry->args) {
    case Args::kNone: break;
    case Args::kDisk: args = {disk(a0)}; break;
    case Args::kDiskLba: args = {disk(a0), Hex(a1)}; break;
    case Args::kArray: args = {shown(a0)}; break;
    case Args::kArrayDisk: args = {shown(a0), disk(a1)}; break;
    case Args::kArrayDiskLba: args = {shown(a0), disk(a1), Hex(a2)}; break;
    // Percentages above 100 are shown as 100: a2 = 150 gives "100".
    case Args::kArrayDiskPercent: args = {shown(a0), disk(a1), Dec(std::min(a2, 100u))}; break;
    case Args::kArrayPercent: args = {shown(a0), Dec(std::min(a1, 100u))}; break;
    case Args::kArrayLba: args = {shown(a0), Hex(a1)}; break;
    // This LBA is shown in signed decimal, unlike the other texts, which show it in hex.
    case Args::kMediaError: args = {shown(a0), disk(a1), Dec(static_cast<std::int32_t>(a2)), Hex(a3), Hex(a4)}; break;
    case Args::kChannelDevice: args = {shown(a0), DeviceWord(a1)}; break;
    case Args::kChannelDeviceValue: args = {shown(a0), DeviceWord(a1), Dec(static_cast<std::int32_t>(a2))}; break;
    case Args::kTemperature: {
      // a2 is a signed count of half degrees Celsius. a2 = 90 gives 45 °C, and 45 × 1.8 + 32 = 113
      // °F.
      const double celsius = static_cast<std::int32_t>(a2) * 0.5;
      args = {shown(a0), DeviceWord(a1), General(celsius * 1.8 + 32), General(celsius)};
      break;
    }
    case Args::kVoltage:  // the driver reports millivolts
      // Signed millivolts as volts: a2 = 5120 gives "5.12".
      args = {shown(a0), DeviceWord(a1), General(static_cast<std::int32_t>(a2) / 1000.0)};
      break;
  }
  // An argument list shorter than the text's conversions leaves the extra conversions out, as Fill
  // does.
  ev.text = Fill(LoadString(entry->textId, language), args);
  return ev;
}

int EventController(const EventRecordBytes& r, const CMaroveltDriver& driver) {
  // Reads only a0 and a1, the same offsets DecodeDriverEvent uses for the first two arguments.
  const std::uint32_t code = Get32(&r[0]);
  const std::uint32_t a0 = Get32(&r[20]), a1 = Get32(&r[24]);
  const CodeEntry* entry = nullptr;
  for (const auto& e : kCodes) {
    if (e.driverCode == code) entry = &e;
  }
  if (!entry) return -1;
  const auto ofDisk = [&](std::uint32_t index) {
    // An index above INT32_MAX would turn negative in the cast, so it is answered with -1 before
    // the lookup.
    if (index > static_cast<std::uint32_t>(INT32_MAX)) return -1;
    const auto d = driver.Disk(static_cast<int>(index));
    // Two channels per controller: global channel 3 gives controller 1.
    return d ? d->globalChannel / 2 : -1;
  };
  const auto ofArray = [&](std::uint32_t slot) {
    if (slot > static_cast<std::uint32_t>(INT32_MAX)) return -1;
    const auto a = driver.Array(static_cast<int>(slot));
    // An array is placed by its first present member. An array with no present member gives -1.
    return a && !a->present.empty() ? ofDisk(static_cast<std::uint32_t>(a->present.front().diskIndex)) : -1;
  };
  switch (entry->args) {
    case Args::kNone: return -1;
    case Args::kDisk:
    case Args::kDiskLba: return ofDisk(a0);
    case Args::kArray:
    case Args::kArrayPercent:
    case Args::kArrayLba: return ofArray(a0);
    case Args::kArrayDisk:
    case Args::kArrayDiskLba:
    case Args::kArrayDiskPercent:
    case Args::kMediaError: {
      // Events naming both an array and a disk try the disk first and fall back to the array's
      // first member when the disk is not in the tables.
      const int owner = ofDisk(a1);
      return owner >= 0 ? owner : ofArray(a0);
    }
    case Args::kChannelDevice:
    case Args::kChannelDeviceValue:
    case Args::kTemperature:
    // The channel is global, so the controller is channel / 2: channel 3 gives controller 1.
    case Args::kVoltage: return a0 > static_cast<std::uint32_t>(INT32_MAX) ? -1 : static_cast<int>(a0 / 2);
  }
  return -1;
}

}  // namespace tirrow
