// Writes the manual pages of manpages.txt as roff, one NAME.1 file per page.
//   make_manpages SOURCE OUTDIR VERSION
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Text as roff reads it literally: backslashes and hyphens escaped, no line taken for a request.
std::string roff(const std::string& text) {
  // Builds the escaped copy one character at a time: each backslash becomes \e and each hyphen \-,
  // so "a-b\c" comes out as "a\-b\ec".
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // A line starting with '.' or '\'' would be read as a request, so the zero-width \& is put in
  // front; an empty text stays empty.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// rfind starting at position 0 can only match at the very start, so this is true exactly when s
// begins with p.
bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string upper(std::string s) {
  // The char is cast to unsigned char first, because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One output file: text collects the page's whole roff source, and synopsis records whether its
// SYNOPSIS heading has already been written.
struct Page {
  std::string name;
  std::string text;
  bool synopsis = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_manpages SOURCE OUTDIR VERSION\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make_manpages: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string version = argv[3];
  std::vector<Page> pages;
  std::string line;
  int number = 0;
  bool paragraph = false;  // text has been written since the last break
  // number counts every line, comments and blank lines included, so each error names the source
  // line it came from.
  while (std::getline(in, line)) {
    ++number;
    if (startsWith(line, "#")) continue;
    if (startsWith(line, "@page ")) {
      // After "@page " the name runs up to the first blank and the rest is the summary, so "@page
      // foo Does x" gives name "foo" and summary "Does x".
      const std::string rest = line.substr(6);
      const auto blank = rest.find(' ');
      if (blank == std::string::npos) {
        std::fprintf(stderr, "%s:%d: @page needs a name and a summary\n", argv[1], number);
        return 1;
      }
      Page p;
      p.name = rest.substr(0, blank);
      p.text = ".TH " + upper(p.name) + " 1 \"\" \"Kelm " + version + "\" \"Kelm\"\n.SH NAME\n" + roff(p.name) +
               " \\- " + roff(rest.substr(blank + 1)) + "\n";
      pages.push_back(p);
      paragraph = false;
      continue;
    }
    // Before the first @page only blank lines are allowed, because there is no page yet to add
    // text to.
    if (pages.empty()) {
      if (!line.empty()) {
        std::fprintf(stderr, "%s:%d: text before the first @page\n", argv[1], number);
        return 1;
      }
      continue;
    }
    Page& p = pages.back();
    if (startsWith(line, "@synopsis ")) {
      // Only the first @synopsis opens the heading; later ones add a line break, so several
      // synopsis lines share one SYNOPSIS section.
      p.text += p.synopsis ? ".br\n" : ".SH SYNOPSIS\n";
      p.synopsis = true;
      p.text += ".B " + roff(line.substr(10)) + "\n";
    } else if (startsWith(line, "@section ")) {
      p.text += ".SH " + roff(line.substr(9)) + "\n";
      paragraph = false;
    } else if (startsWith(line, "@item ")) {
      p.text += ".TP\n.B " + roff(line.substr(6)) + "\n";
      paragraph = false;
    } else if (startsWith(line, "@")) {
      std::fprintf(stderr, "%s:%d: unknown line %s\n", argv[1], number, line.c_str());
      return 1;
    } else if (line.empty()) {
      // A break is written only if text came since the last break, so blank lines in a row, or a
      // blank line after a heading or item, add no empty paragraph.
      if (paragraph) p.text += ".PP\n";
      paragraph = false;
    } else {
      p.text += roff(line) + "\n";
      paragraph = true;
    }
  }
  std::error_code ec;
  // A failure is ignored here and shows up instead as the write error reported for the first page.
  std::filesystem::create_directories(argv[2], ec);
  for (Page& p : pages) {
    // A paragraph break left at the page's end is dropped.
    while (p.text.size() >= 4 && p.text.compare(p.text.size() - 4, 4, ".PP\n") == 0) p.text.resize(p.text.size() - 4);
    const std::filesystem::path out = std::filesystem::path(argv[2]) / (p.name + ".1");
    std::ofstream f(out);
    f << p.text;
    // The stream is checked after the write, so both a failed open and a failed write stop the
    // tool with exit code 1.
    if (!f) {
      std::fprintf(stderr, "make_manpages: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
