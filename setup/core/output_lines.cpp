/*
 * Splits raw output into lines as a terminal would leave them, then builds the installer's account
 * from those lines. The installer's own lines are cut from the end, and the tools' lines are cut
 * from the start.
 */
#include "setup/core/output_lines.h"

#include <algorithm>

namespace kelm::setup {

std::vector<std::string> OutputLines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(pos, end - pos);
    pos = end + 1;
    // "text\r" ends as text; "10%\r20%" shows 20%.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (const auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
    lines.emplace_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string InstallerAccount(std::string_view output, std::size_t maxOwn, std::size_t maxTools) {
  const std::vector<std::string> lines = OutputLines(output);
  const auto heading = std::find(lines.begin(), lines.end(), kToolOutputHeading);
  std::vector<std::string> shown(lines.begin(), heading);
  // Example: 35 own lines with maxOwn 30 keep the first 30 and add "(5 more lines left out)". Only
  // the first line equal to the heading splits the output.
  if (shown.size() > maxOwn) {
    const std::size_t more = shown.size() - maxOwn;
    shown.resize(maxOwn);
    shown.push_back("(" + std::to_string(more) + " more lines left out)");
  }
  if (heading != lines.end()) {
    shown.push_back(kToolOutputHeading);
    // Everything after the first heading counts as tool output, even a repeated heading.
    const std::size_t tools = static_cast<std::size_t>(lines.end() - heading) - 1;
    if (tools > maxTools) shown.push_back("(" + std::to_string(tools - maxTools) + " earlier lines left out)");
    shown.insert(shown.end(), lines.end() - static_cast<std::ptrdiff_t>(std::min(tools, maxTools)), lines.end());
  }
  std::string out;
  for (const auto& l : shown) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace kelm::setup
