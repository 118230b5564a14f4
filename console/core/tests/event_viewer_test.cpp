// The event viewer: its requests and paging, the replies it takes as rows, the cases where no
// end-of-page record ever comes, the saved file and the layout numbers.
#include "console/core/pages/iop/event_viewer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/core/tests/page_test_support.h"
#include "message/message.h"

namespace kelm::console::testing {
namespace {

using pages::EventReply;
using pages::EventRow;
using pages::EventViewer;

// Joins with spaces every entry of v that begins with path followed by "|", with that prefix cut
// off. For example, {"\\IDE0|ReadEvent@0@10@0", "\\IDE1|x"} with "\\IDE0" gives
// "ReadEvent@0@10@0". Entries for other paths are dropped, and an empty string means none matched.
std::string Prefix(const std::vector<std::string>& v, const std::string& path) {
  std::string out;
  for (const auto& s : v) {
    if (s.rfind(path + "|", 0) == 0) out += (out.empty() ? "" : " ") + s.substr(path.size() + 1);
  }
  return out;
}

// A node that takes the viewer's invokes without sending them, so that a test hands the replies in
// itself, in the order the agent would send them.
class ScriptedNode : public CVirtualFolder {
 public:
  // Records each invoke as method@arguments and returns 0 without sending anything, so the viewer
  // takes the request as accepted. A test can then check the exact request strings in sent.
  int Invoke(const std::string& method, const std::string& arguments) override {
    sent.push_back(method + "@" + arguments);
    return 0;
  }
  std::vector<std::string> sent;
};

class EventViewerTest : public PageTest {
 protected:
  // TZ is set to UTC before the agent starts, so record timestamps format to the same date and
  // time on every machine. IDE0 has ReadEvent and ClearEvent. IDE1 has only ReadEvent, so it can
  // show the clear button staying off.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    PageTest::SetUp();
    FakeNode* ide = agent.root.Folder("IDE0", kNodeIdeController);
    ide->Add("ReadEvent", "m--", "1");
    ide->Add("ClearEvent", "m--", "2");
    FakeNode* quiet = agent.root.Folder("IDE1", kNodeIdeController);
    quiet->Add("ReadEvent", "m--", "1");
    Start();
  }
  // Builds a ScriptedNode, attaches it to the agent and adds it as a child. It gets a ClearEvent
  // method so the viewer's clear path is enabled, while replies come only from the test.
  ScriptedNode* Scripted() {
    auto* n = new ScriptedNode();
    PeaRef<ScriptedNode> keep(n);
    n->setName("EV");
    n->setType("o--");
    n->setValue("19");
    n->Attach(Agent(), Agent()->GetContextLink(), Agent()->GetOwnerLink());
    n->AddMethod("ClearEvent", 2);
    Agent()->AddChild(n);
    return n;
  }
  // Appends n records to IDE0's log, all with the same timestamp and level 1, with descriptions
  // "Disk 0 failed" onward. A second call adds to the log rather than replacing it.
  void Log(int n) {
    auto& log = agent.eventLogs["\\IDE0"];
    for (int i = 0; i < n; ++i) log.records.push_back("512@994730139@1@Disk@Disk " + std::to_string(i) + " failed");
  }
  // Wraps the node named name in a viewer, starts it and pumps, so the first page's replies are
  // already applied when it returns.
  std::unique_ptr<EventViewer> Open(const std::string& name) {
    auto v = std::make_unique<EventViewer>(*doc, PageTest::Open(name));
    v->Start();
    Pump();
    return v;
  }
};

// Twelve records fill a first page of ten. NextTen then fetches the last two using the position
// and marker from the first end-of-page. GetAll clears the rows and turns off the buttons at once,
// then refills all twelve. Requests read start@count@marker: 0@10@0 first, then 10@10, then
// 0@9999, both with the agent's marker.
TEST_F(EventViewerTest, PagesTenAtATimeThenGetsAll) {
  Log(12);
  // mark lets Invoked(mark) return only the invokes issued after this point.
  const std::size_t mark = agent.invoked.size();
  auto v = Open("IDE0");
  EXPECT_EQ(v->rows().size(), 10u);
  EXPECT_TRUE(v->nextEnabled());
  EXPECT_TRUE(v->clearEnabled());
  v->NextTen();
  Pump();
  EXPECT_EQ(v->rows().size(), 12u);
  v->GetAll();
  EXPECT_TRUE(v->rows().empty());  // emptied before the answer
  EXPECT_FALSE(v->nextEnabled());
  EXPECT_FALSE(v->getAllEnabled());
  Pump();
  EXPECT_EQ(v->rows().size(), 12u);
  EXPECT_EQ(Prefix(Invoked(mark), "\\IDE0"),
            "ReadEvent@0@10@0 ReadEvent@10@10@994730000 ReadEvent@0@9999@994730000");
}

// Record replies are 0@512 followed by timestamp, level, name and description, and any further "@"
// stays inside the description. Levels 1, 2 and 3 give Error, Warning and Information with image
// 0, 1 and 2, and other levels give Unknown and -1. A bad, negative or overflowing timestamp gives
// "na" fields, and missing fields give empty strings. End of page is 255@256@position@marker.
// Everything else is None: a missing marker, an overflowing position, "00" for "0", echoes, other
// methods, an empty string.
TEST_F(EventViewerTest, ParsesOnlyItsOwnRecords) {
  struct Case {
    const char* reply;
    EventReply::Kind kind;
    const char* row;  // date|time|level|image|name|description
  } cases[] = {
      {"ReadEvent@0@512@994730139@1@Disk@Disk 2 failed@ch1", EventReply::Record,
       "07/10/01|01:55:39|Error|0|Disk|Disk 2 failed@ch1"},
      {"ReadEvent@0@512@994730139@2@T@D", EventReply::Record, "07/10/01|01:55:39|Warning|1|T|D"},
      {"ReadEvent@0@512@994730139@3@T@D", EventReply::Record, "07/10/01|01:55:39|Information|2|T|D"},
      {"ReadEvent@0@512@994730139@7@T@D", EventReply::Record, "07/10/01|01:55:39|Unknown|-1|T|D"},
      {"ReadEvent@0@512@x@1@T@D", EventReply::Record, "na/na/na|na:na:na|Error|0|T|D"},
      {"ReadEvent@0@512@-5@1@T@D", EventReply::Record, "na/na/na|na:na:na|Error|0|T|D"},
      {"ReadEvent@0@512@99999999999999999999@1@T", EventReply::Record, "na/na/na|na:na:na|Error|0|T|"},
      {"ReadEvent@0@512", EventReply::Record, "na/na/na|na:na:na|Unknown|-1||"},
      {"ReadEvent@255@256@0@99", EventReply::EndOfPage, ""},
      {"ReadEvent@255@256@57@-12", EventReply::EndOfPage, ""},
      {"ReadEvent@255@257@5@1", EventReply::None, ""},
      {"ReadEvent@255@256@5", EventReply::None, ""},
      {"ReadEvent@255@256@99999999999@1", EventReply::None, ""},
      {"ReadEvent@00@512@1@1@T@D", EventReply::None, ""},
      {"ReadEvent@1@512@1@1@T@D", EventReply::None, ""},
      {"800@Functional@ReadEvent@0@10@0", EventReply::None, ""},
      {"800@Functional@ClearEvent@", EventReply::None, ""},
      {"GetEmailNoticeList@0@22@256", EventReply::None, ""},
      {"", EventReply::None, ""},
  };
  // For records, the six row fields are joined with "|" so one comparison checks them all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const EventReply r = pages::ParseEventReply(c.reply);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == EventReply::Record) {
      const EventRow& w = r.row;
      EXPECT_EQ(w.date + "|" + w.time + "|" + w.level + "|" + std::to_string(w.image) + "|" + w.name + "|" +
                    w.description,
                c.row);
    }
  }
  // A marker of 4294967284 reads back as -12, the same bits as -12 in a 32-bit signed value
  // (4294967296 - 12).
  EXPECT_EQ(pages::ParseEventReply("ReadEvent@255@256@57@994730000").position, 57);
  EXPECT_EQ(pages::ParseEventReply("ReadEvent@255@256@57@-12").marker, -12);
  EXPECT_EQ(pages::ParseEventReply("ReadEvent@255@256@57@4294967284").marker, -12);
}

// Drives the viewer by hand through a ScriptedNode. Start must leave a request pending. The
// end-of-page sets start 57 and marker 994730000, and NextTen sends them as
// ReadEvent@57@10@994730000. An end-of-page at position 0 turns Next off while Get All stays on.
TEST_F(EventViewerTest, EndOfPageSetsTheNextRequest) {
  ScriptedNode* node = Scripted();
  auto v = std::make_unique<EventViewer>(*doc, node);
  v->Start();
  EXPECT_TRUE(v->pending());
  v->OnInvokeReply(kStatusPartial, "ReadEvent@255@256@57@994730000");
  EXPECT_TRUE(v->nextEnabled());
  EXPECT_EQ(v->start(), 57);
  EXPECT_EQ(v->marker(), 994730000);
  // The echo and final of the same request change nothing more.
  v->OnInvokeReply(kStatusPartial, "800@Functional@ReadEvent@0@10@0");
  v->OnInvokeReply(kStatusFinal, "800@Functional");
  EXPECT_TRUE(v->nextEnabled());
  v->NextTen();
  v->OnInvokeReply(kStatusPartial, "ReadEvent@255@256@0@99");
  EXPECT_FALSE(v->nextEnabled());  // position 0: no more records
  EXPECT_TRUE(v->getAllEnabled());
  EXPECT_TRUE(v->rows().empty());
  EXPECT_EQ(node->sent, (std::vector<std::string>{"ReadEvent@0@10@0", "ReadEvent@57@10@994730000"}));
}

// The agent sends nothing but the echo and the final reply for a node that never logged, a log just
// cleared, or a page of a log started again: the viewer must not wait for ever.
TEST_F(EventViewerTest, NeverStuckWithoutAnEndOfPage) {
  // IDE1 has no records, so only the echo and the final reply come back. The viewer must still
  // stop being pending, turn Next off and leave Get All on.
  auto v = Open("IDE1");  // no log at all
  EXPECT_FALSE(v->pending());
  EXPECT_FALSE(v->nextEnabled());
  EXPECT_TRUE(v->getAllEnabled());
  EXPECT_FALSE(v->clearEnabled());  // IDE1 has no ClearEvent
  EXPECT_TRUE(v->rows().empty());

  // A log started again since the first page: its marker is stale, and Get All starts afresh.
  Log(12);
  auto w = Open("IDE0");
  EXPECT_TRUE(w->nextEnabled());
  // With the log's cookie changed, the viewer's marker no longer matches and NextTen gets no
  // records and no end-of-page. The viewer must settle anyway.
  agent.eventLogs["\\IDE0"].cookie = 5;
  w->NextTen();
  Pump();
  EXPECT_FALSE(w->pending());
  EXPECT_FALSE(w->nextEnabled());
  EXPECT_TRUE(w->getAllEnabled());
  const std::size_t mark = agent.invoked.size();
  w->GetAll();
  Pump();
  // Get All after the stale page sends marker 0 rather than the stale one, and all twelve rows
  // come back.
  EXPECT_EQ(Prefix(Invoked(mark), "\\IDE0"), "ReadEvent@0@9999@0");
  EXPECT_EQ(w->rows().size(), 12u);
}

TEST_F(EventViewerTest, RefusedRequestLeavesTheButtonsOn) {
  // IDE2 has no ReadEvent, so the first invoke is refused. The viewer must not stay pending, and
  // it keeps Get All on so the user can try again.
  agent.root.Folder("IDE2", kNodeIdeController);  // no ReadEvent: the invoke is refused
  auto v = Open("IDE2");
  EXPECT_FALSE(v->pending());
  EXPECT_TRUE(v->getAllEnabled());
  EXPECT_TRUE(v->rows().empty());
}

// A confirmed clear is followed by a Get All. The clear's own echo and final reply arrive first
// and must not end the Get All. Pending ends at the ReadEvent echo whose arguments match the
// request sent. Rows from before the clear ("early") are dropped, so only "late" remains.
TEST_F(EventViewerTest, ClearRepliesDoNotEndTheFollowingGetAll) {
  ScriptedNode* node = Scripted();
  auto v = std::make_unique<EventViewer>(*doc, node);
  v->Start();
  v->OnInvokeReply(kStatusPartial, "ReadEvent@0@512@994730139@1@Disk@early");
  v->OnInvokeReply(kStatusPartial, "ReadEvent@255@256@1@994730000");
  v->OnInvokeReply(kStatusPartial, "800@Functional@ReadEvent@0@10@0");
  v->OnInvokeReply(kStatusFinal, "800@Functional");
  ASSERT_EQ(v->rows().size(), 1u);
  // kIdOk answers the confirmation box, whose string id is checked next.
  ui.answers = {kIdOk};
  v->ClearEvents();
  EXPECT_EQ(ui.boxes.back().stringId, 195);
  EXPECT_TRUE(v->pending());
  // The clear's own echo and final arrive first; the Get All is still on its way.
  v->OnInvokeReply(kStatusPartial, "800@Functional@ClearEvent@");
  v->OnInvokeReply(kStatusFinal, "800@Functional");
  EXPECT_TRUE(v->pending());
  EXPECT_FALSE(v->nextEnabled());
  v->OnInvokeReply(kStatusPartial, "ReadEvent@0@512@994730139@1@Disk@late");
  v->OnInvokeReply(kStatusPartial, "800@Functional@ReadEvent@0@9999@994730000");
  EXPECT_FALSE(v->pending());
  v->OnInvokeReply(kStatusFinal, "800@Functional");
  EXPECT_EQ(v->rows().size(), 1u);
  EXPECT_EQ(v->rows()[0].description, "late");
  EXPECT_EQ(node->sent.back(), "ReadEvent@0@9999@994730000");
}

// Cancelling the confirmation sends nothing. Confirming sends ClearEvent and then a Get All with
// the first page's marker. The result is an empty list, nothing pending, Get All on and Next off.
TEST_F(EventViewerTest, ClearAgainstTheAgent) {
  Log(3);
  auto v = Open("IDE0");
  const std::size_t mark = agent.invoked.size();
  ui.answers = {kIdCancel};
  v->ClearEvents();
  EXPECT_TRUE(Invoked(mark).empty());
  ui.answers = {kIdOk};
  v->ClearEvents();
  Pump();
  EXPECT_EQ(Prefix(Invoked(mark), "\\IDE0"), "ClearEvent@ ReadEvent@0@9999@994730000");
  EXPECT_TRUE(v->rows().empty());
  EXPECT_FALSE(v->pending());
  EXPECT_TRUE(v->getAllEnabled());
  EXPECT_FALSE(v->nextEnabled());
}

// Builds n rows that differ only in the number in the description, for export tests that need no
// viewer.
std::vector<EventRow> Rows(int n) {
  std::vector<EventRow> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back({"07/10/01", "01:55:39", "Error", 0, "Disk", "Disk " + std::to_string(i) + " failed"});
  }
  return rows;
}

// Reads a file's bytes whole. A file that cannot be opened gives an empty string, because
// inserting an empty buffer only sets failbit on s.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rows are joined by "\n" with no trailing break, so three rows give two breaks. Date and time are
// padded to 11 columns, level and name to 16, and each field is cut to 512 characters. A field
// that fills or passes its width is followed by one space, as the long row shows.
TEST(EventExport, LinesAndBreaks) {
  const std::string text = pages::EventExportText(Rows(3));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, text.find('\n')), "07/10/01   01:55:39   Error           Disk            Disk 0 failed");
  EventRow longRow{std::string(600, 'd'), "t", "l", 0, std::string(513, 'n'), std::string(700, 'x')};
  const std::string one = pages::EventExportText({longRow});
  EXPECT_EQ(one, std::string(512, 'd') + " t          l               " + std::string(512, 'n') + " " +
                     std::string(512, 'x'));
  EXPECT_EQ(pages::EventExportText({}), "");
}

// A path on drive a: or A:, with either slash, gets the write-protected wording. The /ro path gets
// the permission wording.
TEST(EventExport, FailureTexts) {
  EXPECT_EQ(pages::EventSaveFailureText("/ro/x.log"), "Unable to open /ro/x.log, maybe no Permission, or Disk Full");
  EXPECT_EQ(pages::EventSaveFailureText("a:/x.log"), "Unable to open a:/x.log, maybe Write Protected, or Disk Full");
  EXPECT_EQ(pages::EventSaveFailureText("A:\\x.log"), "Unable to open A:\\x.log, maybe Write Protected, or Disk Full");
}

// Saving over an existing file leaves exactly the export text of the current rows, and the save
// dialog gets the filter string shown.
TEST_F(EventViewerTest, SavesReplacingAndReportsFailures) {
  Log(3);
  auto v = Open("IDE0");
  const std::string path = (root.dir() / "events.log").string();
  { std::ofstream(path) << "old contents"; }
  ui.savePath = path;
  ASSERT_TRUE(v->SaveToFile());
  EXPECT_EQ(ui.saveRequests.back(),
            "Velkari Array Management|log|Velkari Array Management Log Files (*.log)|*.log|All Files (*.*)|*.*||");
  EXPECT_EQ(ReadAll(path), pages::EventExportText(v->rows()));

  // An unwritable place: the message with the full path, nothing left behind.
  ui.boxes.clear();
  // A directory that does not exist makes SaveTo fail with exactly one box that names the full
  // path.
  EXPECT_FALSE(v->SaveTo((root.dir() / "missing" / "x.log").string()));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text,
            "Unable to open " + (root.dir() / "missing" / "x.log").string() + ", maybe no Permission, or Disk Full");

  // A write that fails midway (the file size limit stands in for a full disk): the old file stays
  // and no partial file is left.
  ui.boxes.clear();
  const std::string before = ReadAll(path);
  // Three hundred more rows make the text far larger than the 64-byte limit set next, so the write
  // fails partway.
  for (int i = 0; i < 300; ++i) v->OnInvokeReply(kStatusPartial, "ReadEvent@0@512@994730139@1@Disk@x");
  // SIGXFSZ is ignored so that going past RLIMIT_FSIZE fails the write with an error instead of
  // killing the process. The limit and the handler are restored straight after SaveTo, before any
  // assertion.
  auto old = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool ok = v->SaveTo(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ui.boxes.size(), 1u);
  // The old file is unchanged, and no other file whose name starts with events.log remains in the
  // directory.
  EXPECT_EQ(ReadAll(path), before);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root.dir()))
    if (e.path().filename().string().rfind("events.log", 0) == 0) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"events.log"}) << "no partial file is left";
}

// Saving over what the administrator picked keeps what it is: a link stays a link (its file gets
// the text), a private file stays private, a named pipe gets the text instead of being replaced.
TEST_F(EventViewerTest, SavingOverALinkAPrivateFileOrAPipeKeepsWhatItIs) {
  namespace fs = std::filesystem;
  // Both picked paths lead to kept.log, first through the symlink and then directly. After each
  // save the link must still be a link, kept.log must hold the text, and its mode must stay owner
  // read and write only.
  Log(3);
  auto v = Open("IDE0");
  const std::string text = pages::EventExportText(v->rows());
  const fs::path kept = root.dir() / "kept.log", link = root.dir() / "link.log", fifo = root.dir() / "pipe.log";
  { std::ofstream(kept) << "old contents"; }
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("kept.log", link);

  for (const fs::path& picked : {link, kept}) {
    ui.savePath = picked.string();
    ASSERT_TRUE(v->SaveToFile()) << picked;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << picked;
    EXPECT_EQ(ReadAll(kept.string()), text) << picked;
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << picked;
  }

  // The reader is opened non-blocking before the save, so the writer's open of the FIFO finds a
  // reader and does not block. The buffer is 16 bytes larger than the text, so any extra bytes
  // written would show in the comparison.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ui.savePath = fifo.string();
  ASSERT_TRUE(v->SaveToFile());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  std::string got(text.size() + 16, '\0');
  const ssize_t n = ::read(reader, got.data(), got.size());
  ::close(reader);
  EXPECT_EQ(got.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), text);
}

// The gap is max(0, (width - 5*bw) / 6) and the first button sits at x = gap. For width 1000 that
// is (1000 - 375) / 6 = 104. The description column is max(600, width - 315). The list height is
// height - bh - 20, floored at 0: 400 gives 357.
TEST(EventViewerLayout, ColumnsAndButtons) {
  struct Case {
    int width, height, bw, bh;
    int description, gap, firstX, listHeight;
  } cases[] = {
      {915, 400, 75, 23, 600, 90, 90, 357},   // exactly 915: 915 - 315 = 600
      {1000, 400, 75, 23, 685, 104, 104, 357},
      {914, 400, 75, 23, 600, 89, 89, 357},
      {600, 400, 75, 23, 600, 37, 37, 357},
      {300, 400, 75, 23, 600, 0, 0, 357},     // narrower than five buttons
      {300, 10, 75, 23, 600, 0, 0, 0},        // never a negative height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto l = pages::LayoutEventViewer(c.width, c.height, c.bw, c.bh);
    EXPECT_EQ(l.columns[4], c.description);
    EXPECT_EQ(l.gap, c.gap);
    EXPECT_EQ(l.buttonX[0], c.firstX);
    EXPECT_EQ(l.buttonX[1], c.firstX + c.bw + c.gap);
    EXPECT_EQ(l.listHeight, c.listHeight);
    // The list width is width minus 14, floored at 0, and the buttons sit 5 pixels above the
    // bottom edge.
    EXPECT_EQ(l.listWidth, std::max(0, c.width - 14));
    EXPECT_EQ(l.buttonY, c.height - 5 - c.bh);
  }
}

}  // namespace
}  // namespace kelm::console::testing
