/*
 * Runs the request queue of one message connection. Callers enqueue MessageRequest entries,
 * PumpStep sends the head as a record and marks the engine busy, OnMessage matches replies to the
 * head by identifier and code, and the tick times out a silent head. Requests that share an
 * identifier form a sequence: when one fails or is aborted, the rest end with the same text.
 * Enqueued and Dequeued keep the by-identifier and by-owner indexes in step with the deque, so
 * every insertion or removal must go through them. Calls from the transport or the timer take a
 * Hold, so that a callback may release the engine.
 */
#include "message/message_api.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "message/message_codec.h"
#include "message/msg_socket.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"

namespace kelm {
namespace {

constexpr std::uint32_t kConsolePort = 711;

// Compares only the prefix's length, ignoring case. An empty prefix matches every text, so Logoff
// with an empty prefix removes every unsent change-folder step past the head's group.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

class CMessageApi::Hold {
 public:
  // Takes a count only when the engine is already counted (RefCount above zero). An engine that no
  // owner counts is held by nothing, and alone() then stays false.
  explicit Hold(CMessageApi& api) : api_(api.RefCount() > 0 ? &api : nullptr) {
    if (api_) api_->AddRef();
  }
  ~Hold() {
    if (api_) api_->Release();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // The owner has let go: this hold is the last count.
  bool alone() const { return api_ && api_->RefCount() == 1; }

 private:
  CMessageApi* api_;
};

// The identifier counter starts at the wall-clock seconds. Each request that does not keep its
// identifier advances the counter before use, so the first identifier is that value plus one.
CMessageApi::CMessageApi(const plat::Clock& clock, plat::EventLoop* loop)
    : clock_(clock), loop_(loop), nextId_(static_cast<std::uint32_t>(clock.wallSeconds())) {
  SetLink(kTargetKey, this);
}

// A local channel gets a close record before it is dropped. A socket is simply destroyed, without
// the close request that Close queues.
CMessageApi::~CMessageApi() {
  if (channel_) channel_->SendMessage(CMessage(kReqComClose, 0, kStatusNone, ""));
  channel_.reset();
  socket_.reset();
}

// A local channel counts only while channelUp_ holds, which the peer's close record clears. A
// socket counts only once it has its output archive.
bool CMessageApi::HasTransport() const { return (channel_ && channelUp_) || (socket_ && socket_->HasOutputArchive()); }

// The two transports exclude each other: a present socket or channel refuses a second connect. On
// TCP, the callback, context and flags are stored only after the socket has started, so a failed
// connect leaves the earlier ones in place.
std::int32_t CMessageApi::Connect(const ConnectParams& params, int mode) {
  if (socket_ || channel_) return plat::KELM_E_ALREADY_OPEN;
  if (mode != 0) {
    std::unique_ptr<MessageChannel> ch = channelFactory_ ? channelFactory_(*this) : nullptr;
    if (!ch) return -1;
    callback_ = params.callback;
    context_ = params.context;
    connFlags_ = params.flags;
    channel_ = std::move(ch);
    channelUp_ = true;
    channel_->SendMessage(CMessage(kReqComOpen, 0, kStatusNone, ""));
    return 0;
  }
  connectError_ = {};
  plat::EventLoop* loop = loop_ ? loop_ : plat::EventLoop::current();
  if (!loop) {
    connectError_ = {plat::E_FAIL, "no event loop on this thread"};
    return plat::E_FAIL;
  }
  // Without kConnUsePort the port comes from plat::paths::port. Either way it must fit 1..65535
  // before the cast to 16 bits, so 70000 is refused rather than wrapping to 4464.
  const std::uint32_t port = (params.flags & kConnUsePort) ? params.port : plat::paths::port(kConsolePort);
  if (port == 0 || port > 0xFFFF) {
    connectError_ = {plat::E_FAIL, "port " + std::to_string(port) + " is out of range"};
    return plat::E_FAIL;
  }
  auto s = std::make_unique<CMsgSocket>(*this, *loop, clock_);
  if (auto started = s->Connect(params.address, static_cast<std::uint16_t>(port), params.connectTimeout); !started) {
    connectError_ = started.error();
    return plat::E_FAIL;
  }
  peerAddress_ = params.address;
  callback_ = params.callback;
  context_ = params.context;
  connFlags_ = params.flags;
  socket_ = std::move(s);
  socket_->AttachArchives();
  return 0;
}

// Aborting first empties the queue through the pump. The close request is urgent and quiet, so it
// goes out at once without a callback. The second AbortAll ends it without waiting for an answer
// before the socket goes.
std::int32_t CMessageApi::Close() {
  AbortAll();
  if (socket_ && socket_->HasOutputArchive()) {
    QueueRequest(kReqClose, "", kReqUrgent | kReqQuiet, nullptr);
    AbortAll();
  }
  if (socket_) {
    socket_->Disconnect();
    socket_.reset();
  }
  if (channel_) {
    channel_->SendMessage(CMessage(kReqComClose, 0, kStatusNone, ""));
    channel_.reset();
  }
  return 0;
}

CMessageApi::RequestPtr CMessageApi::MakeRequest(std::int32_t code, std::string text, std::uint32_t flags, CPea* owner,
                                                 std::int32_t id) {
  auto r = std::make_shared<MessageRequest>();
  r->code = code;
  r->id = id;
  r->text = std::move(text);
  r->flags = flags;
  r->owner = owner;
  return r;
}

plat::HRESULT CMessageApi::QueueRequest(std::int32_t code, std::string text, std::uint32_t flags, CPea* owner) {
  if (!HasTransport()) return plat::E_FAIL;
  // A record every peer would refuse, dropping the link with it.
  if (!TextFits(text)) return plat::E_INVALIDARG;
  // kReqKeepId reuses the counter's current value, which is the identifier of the last request
  // that took a new one, so the request joins that sequence. Otherwise the counter moves on first,
  // for example from 100 to 101.
  const std::int32_t id = static_cast<std::int32_t>((flags & kReqKeepId) ? nextId_ : ++nextId_);
  RequestPtr r = MakeRequest(code, std::move(text), flags, owner, id);
  // An urgent request goes ahead of a head that is in flight. Clearing busy_ lets the pump send it
  // at once instead of waiting for that head's reply.
  if (flags & kReqUrgent) {
    queue_.push_front(r);
    busy_ = false;
  } else {
    queue_.push_back(r);
  }
  Enqueued(r);
  Pump();
  // A request can already be final here, for example a split change-folder path, which ExpandPath
  // ends at once as Functional.
  return r->state == kStatusFinal ? plat::S_OK : kPending;
}

plat::HRESULT CMessageApi::SendListRights(std::uint32_t flags, CPea* owner) {
  return QueueRequest(kReqListRights, "", flags, owner);
}

plat::HRESULT CMessageApi::SendChangeFolder(std::string path, std::uint32_t flags, CPea* owner) {
  return QueueRequest(kReqChangeFolder, std::move(path), flags | kReqSplit, owner);
}

plat::HRESULT CMessageApi::SendList(std::string text, std::uint32_t flags, CPea* owner) {
  return QueueRequest(kReqQuery, std::move(text), flags, owner);
}

plat::HRESULT CMessageApi::SendRefresh(std::uint32_t flags, CPea* owner) {
  return QueueRequest(kReqRefresh, "", flags, owner);
}

plat::HRESULT CMessageApi::SendFormatted(std::int32_t code, std::string_view name, const char* format,
                                         std::uint32_t flags, CPea* owner, va_list args) {
  std::string text(name);
  text += '@';
  text += plat::vformat(format, args);
  return QueueRequest(code, std::move(text), flags, owner);
}

plat::HRESULT CMessageApi::SendFormatted4101(std::string_view name, const char* format, std::uint32_t flags,
                                             CPea* owner, ...) {
  va_list args;
  va_start(args, owner);
  const plat::HRESULT hr = SendFormatted(kReqSetProperty, name, format, flags, owner, args);
  va_end(args);
  return hr;
}

plat::HRESULT CMessageApi::SendFormatted4102(std::string_view name, const char* format, std::uint32_t flags,
                                             CPea* owner, ...) {
  va_list args;
  va_start(args, owner);
  const plat::HRESULT hr = SendFormatted(kReqInvoke, name, format, flags, owner, args);
  va_end(args);
  return hr;
}

// Logon skips QueueRequest's transport and size checks. Without a transport it is still queued,
// already final as 804@Abort, so the owner hears of it through the pump's callback once it reaches
// the head.
std::int32_t CMessageApi::Logon(std::string_view credentials, std::uint32_t flags, CPea* owner) {
  // When the head has been sent and is still in request state, the logon takes the head's
  // identifier and joins its sequence; otherwise it gets a fresh identifier.
  const bool inFlight = busy_ && !queue_.empty() && queue_.front()->state == kStatusRequest;
  const std::int32_t id = inFlight ? queue_.front()->id : static_cast<std::int32_t>(++nextId_);
  RequestPtr r = MakeRequest(kReqLogon, "logon " + std::string(credentials), flags, owner, id);
  if (!HasTransport()) {
    // Nothing can carry it: it ends at once instead of waiting for a time-out.
    r->state = kStatusFinal;
    r->done = true;
    r->text = FormatResult(kResultAbort);
  }
  queue_.push_back(r);
  Enqueued(r);
  Pump();
  return 0;
}

std::int32_t CMessageApi::Logoff(std::string_view logonKey, std::uint32_t flags, CPea* owner,
                                 std::string_view pathPrefix) {
  // nextId() returns the counter without advancing it, so the logoff shares the identifier of the
  // most recently issued request.
  RequestPtr r = MakeRequest(kReqLogon, "logoff " + std::string(logonKey), flags, owner, nextId());
  if (!HasTransport()) {
    r->state = kStatusFinal;
    r->done = true;
    r->text = FormatResult(kResultAbort);
  }
  // Past the head's identifier group, unsent change-folder steps into the logged-off subtree go,
  // and with each of them the rest of its identifier.
  std::size_t groupEnd = 0;
  if (!queue_.empty()) {
    const std::int32_t headId = queue_.front()->id;
    while (groupEnd < queue_.size() && queue_[groupEnd]->id == headId) ++groupEnd;
    bool haveSelected = false;
    std::int32_t selectedId = 0;
    for (std::size_t i = groupEnd; i < queue_.size();) {
      const RequestPtr& q = queue_[i];
      // Once a step matches, every later unsent request with that step's identifier goes too, and
      // a later matching step moves the selection to its own identifier. Removed requests get no
      // callback.
      const bool match = !q->done && ((q->code == kReqChangeFolder && startsWithNoCase(q->text, pathPrefix)) ||
                                      (haveSelected && q->id == selectedId));
      if (match) {
        haveSelected = true;
        selectedId = q->id;
        Dequeued(q);
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(std::min(groupEnd, queue_.size())), r);
  Enqueued(r);
  Pump();
  return 0;
}

// The first queued request of the identifier sets the text. It keeps its own final text unless it
// is unfinished or still awaiting a step's answer, in which case it becomes 804@Abort. Each later
// one copies that text and is marked done. The first one's done flag is left as it is, so an
// unsent first request is dropped by the pump without a callback.
std::int32_t CMessageApi::AbortRequestsOfId(std::int32_t id) {
  bool first = true;
  std::string text;
  for (const RequestPtr& r : queue_) {
    if (r->id != id) continue;
    if (first) {
      first = false;
      if (r->state != kStatusFinal || r->awaitingAnswer) {
        EndUnanswered(*r);
        r->state = kStatusFinal;
        r->text = FormatResult(kResultAbort);
      }
      text = r->text;
      continue;
    }
    r->state = kStatusFinal;
    r->done = true;
    r->text = text;
  }
  Pump();
  return 0;
}

// Unlike AbortRequestsOfId, every match, the first included, becomes 804@Abort and done, so the
// pump later passes each to the callback. busy_ and any unanswered step are left as they are.
std::int32_t CMessageApi::AbortRequestsOfKey(std::int32_t id) {
  for (const RequestPtr& r : queue_) {
    if (r->id != id) continue;
    r->state = kStatusFinal;
    r->done = true;
    r->text = FormatResult(kResultAbort);
    r->flags |= kReqNoPassOn;
  }
  return 0;
}

void CMessageApi::EndUnanswered(MessageRequest& r) {
  // The step never got its answer: which folder the peer is in is unknown now.
  if (r.awaitingAnswer) currentPath_.clear();
  r.awaitingAnswer = false;
}

// Clearing busy_ lets the pump drain the queue now: each request is final and done, so each is
// popped and passed to the callback in queue order.
std::int32_t CMessageApi::AbortAll() {
  for (const RequestPtr& r : queue_) {
    EndUnanswered(*r);
    r->state = kStatusFinal;
    r->done = true;
    r->text = FormatResult(kResultAbort);
  }
  busy_ = false;
  Pump();
  return 0;
}

// Removed requests are collected and reported only after the scan, so a callback that changes the
// queue cannot disturb the index being walked.
std::int32_t CMessageApi::PurgeRequests(const std::function<bool(const RequestView&)>& match) {
  std::vector<RequestPtr> purged;
  for (std::size_t i = 0; i < queue_.size();) {
    // The copy keeps the request alive after erase, for the callback below.
    RequestPtr r = queue_[i];
    if (!match(ViewOf(*r))) {
      ++i;
      continue;
    }
    // A head at the peer no longer has anyone waiting: the queue moves on without it.
    if (i == 0) busy_ = false;
    // A request that already has its final answer hands its text to the rest of its identifier.
    // Those requests stay queued for the pump to report.
    if (r->state == kStatusFinal && r->done && !r->awaitingAnswer) {
      for (const RequestPtr& q : queue_) {
        if (q == r || q->id != r->id) continue;
        q->state = kStatusFinal;
        q->done = true;
        q->text = r->text;
      }
    } else {
      EndUnanswered(*r);
      r->state = kStatusFinal;
      r->done = true;
      r->text = FormatResult(kResultAbort);
    }
    Dequeued(r);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    purged.push_back(std::move(r));
  }
  for (const RequestPtr& r : purged) CallBack(*r);
  Pump();
  return 0;
}

std::int32_t CMessageApi::WithdrawUnsentOfId(std::int32_t id) {
  // The Hold keeps the engine alive while the callbacks below run, since one of them may release
  // it.
  Hold hold(*this);
  std::vector<RequestPtr> withdrawn;
  for (std::size_t i = 0; i < queue_.size();) {
    RequestPtr r = queue_[i];
    if (r->id != id || r->done) {
      ++i;
      continue;
    }
    r->state = kStatusFinal;
    r->done = true;
    r->text = FormatResult(kResultAbort);
    Dequeued(r);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
    withdrawn.push_back(std::move(r));
  }
  for (const RequestPtr& r : withdrawn) CallBack(*r);
  Pump();
  return 0;
}

void CMessageApi::Pump() {
  // A loop rather than the pump calling itself, so that a long queue cannot exhaust the stack.
  while (PumpStep()) {
  }
}

// Acts on the head only. A split change-folder request is expanded. An unsent request is sent, or
// dropped when it repeats the last record. A final request that was never sent is dropped
// silently, and a final sent one is reported. It returns true after an expansion, a report, or a
// send that changed the head.
bool CMessageApi::PumpStep() {
  if (busy_ || queue_.empty()) return false;
  RequestPtr head = queue_.front();
  if (head->state == kStatusRequest && head->code == kReqChangeFolder && (head->flags & kReqSplit)) {
    ExpandPath(head);
    return true;
  }
  if (head->state == kStatusRequest) {
    // A request that matches the last record in identifier, code and text is taken as already sent
    // and dropped without a callback, and the pump stops until its next call. Change-folder steps
    // are exempt, so a repeated step such as ".." is still sent.
    if (head->code != kReqChangeFolder && haveLastSent_ && head->id == lastSentId_ && head->code == lastSentCode_ &&
        lastSentText_.Matches(head->text)) {
      Dequeued(head);
      queue_.pop_front();
      head->done = true;
      return false;
    }
    const CMessage m(head->code, head->id, kStatusRequest, head->text);
    // A socket that fails to write goes down, and its close ends the queue. A local channel that
    // refuses the record does not: the request then counts as sent, so the time-out ends it.
    SendRecord(m);
    // If the send changed the queue or the head's state, the head is no longer the one to mark
    // busy, and the pump looks again.
    if (queue_.empty() || queue_.front() != head || head->state != kStatusRequest) return true;
    busy_ = true;
    head->done = true;
    head->ticks = 0;
    // Marking the step final while awaitingAnswer is set lets an abort or time-out clear
    // currentPath_ through EndUnanswered.
    if (head->code == kReqChangeFolder) {
      head->state = kStatusFinal;
      head->awaitingAnswer = true;
    }
    haveLastSent_ = true;
    lastSentId_ = head->id;
    lastSentCode_ = head->code;
    lastSentText_.Set(head->text);
    return false;
  }
  // A request ended by an abort before it was sent leaves without a callback.
  if (head->state == kStatusFinal && !head->done) {
    Dequeued(head);
    queue_.pop_front();
    return false;
  }
  if (head->state == kStatusFinal) {
    // A failure ends the rest of the identifier, and a failing request that is not a change-folder
    // step also clears currentPath_.
    if (PropagateFailure(head) && head->code != kReqChangeFolder) currentPath_.clear();
    Dequeued(head);
    queue_.pop_front();
    // The reply count carries over to the next request of the same identifier; the last of a
    // sequence gets -2 instead. For example, a three-step path reports -2 only with its final
    // step.
    if (!queue_.empty() && queue_.front()->id == head->id) {
      queue_.front()->replyCount = head->replyCount;
    } else {
      head->replyCount = -2;
    }
    CallBack(*head);
    return true;
  }
  return false;  // a partial reply has arrived: the final one is awaited
}

// A leading backslash becomes its own root step, and the rest splits at backslashes with empty
// pieces skipped: "\a\\b\" gives "\", "a", "b". Each step takes the head's identifier, owner and
// flags (without kReqSplit) and is inserted right after the head in order. All steps but the last
// are quiet, so only the final step reaches the callback.
void CMessageApi::ExpandPath(const RequestPtr& head) {
  head->flags &= ~kReqSplit;
  currentPath_.clear();
  const std::string path = head->text;
  std::vector<std::string> steps;
  std::size_t at = 0;
  if (!path.empty() && path[0] == '\\') {
    steps.emplace_back("\\");
    at = 1;
  }
  while (at < path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) steps.push_back(path.substr(at, end - at));  // two backslashes in a row: no step
    at = end + 1;
  }
  auto pos = queue_.begin() + 1;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    RequestPtr step = MakeRequest(kReqChangeFolder, steps[i], head->flags, head->owner, head->id);
    step->state = head->state;
    if (i + 1 < steps.size()) step->flags |= kReqQuiet;
    pos = queue_.insert(pos, step) + 1;
    Enqueued(step);
  }
  // The original request ends at once as Functional. It is quiet when there are steps, so only the
  // steps are reported; an empty path leaves it to report itself.
  head->state = kStatusFinal;
  head->done = true;
  head->text = FormatResult(kResultFunctional);
  if (!steps.empty()) head->flags |= kReqQuiet;
  // currentPath_ holds the whole path from here on; a step that fails, is aborted or times out
  // clears it.
  currentPath_ = path;
}

// A final request whose text starts with a non-zero code other than 800 hands that text to every
// queued request of its identifier, itself included. It marks them kReqFailed so that later pops
// do not propagate again. A text without a leading number counts as success, and a logon answered
// with 803 is not a failure.
bool CMessageApi::PropagateFailure(const RequestPtr& failed) {
  if (failed->state != kStatusFinal || (failed->flags & kReqFailed)) return false;
  const std::int32_t result = ParseResultCode(failed->text);
  if (result == kResultFunctional || result == 0) return false;
  if (failed->code == kReqLogon && result == kResultNotFound) return false;
  const std::string text = failed->text;
  for (const RequestPtr& r : queue_) {
    if (r->id != failed->id) continue;
    r->state = kStatusFinal;
    r->done = true;
    r->text = text;
    r->flags |= kReqFailed;
  }
  return true;
}

bool CMessageApi::SendRecord(const CMessage& m) {
  // Counts every attempt, whether or not a transport takes the record.
  ++recordsSent_;
  if (socket_) return socket_->SendMessage(m);
  if (channel_) return channel_->SendMessage(m);
  return true;
}

RequestView CMessageApi::ViewOf(const MessageRequest& r) {
  return RequestView{r.code, r.state, r.text, r.flags, r.owner, r.replyCount, r.id};
}

void CMessageApi::CallBack(const MessageRequest& r) {
  // Quiet requests are never reported, and nothing is reported while either notify flag is missing
  // or no callback is set.
  if ((r.flags & kReqQuiet) || !CallbacksOn()) return;
  const RequestView view = ViewOf(r);
  callback_(r.code, context_, &view, 0);
}

// A record counts as a reply only when its identifier and code match the head and its status is
// partial or final. Anything else is a close record, a notification, or dropped.
std::int32_t CMessageApi::OnMessage(const CMessage& m) {
  Hold hold(*this);
  if (!queue_.empty() && queue_.front()->id == m.id && queue_.front()->code == m.code &&
      (m.status == kStatusPartial || m.status == kStatusFinal)) {
    RequestPtr head = queue_.front();
    if (m.status == kStatusPartial) {
      ++head->partials;
      head->partialBytes += m.text.size();
      // Past either bound the head is timed out as though no final reply came; for example, the
      // 200001st partial reply does this.
      if (head->partials > kMaxPartialReplies || head->partialBytes > kMaxPartialBytes) {
        TimeOutHead();
        return 1;
      }
    }
    head->state = m.status;
    head->awaitingAnswer = false;
    head->replyCount++;
    head->ticks = 0;
    // For a change-folder step, a result other than 800 clears the current path and ends the rest
    // of the identifier. The step is first in that identifier, and its state is already final and
    // answered, so its reply text is the one the rest receive.
    if (m.status == kStatusFinal && head->code == kReqChangeFolder) {
      const std::int32_t result = ParseResultCode(m.text);
      // A failing step's own reply is what the rest of its identifier reports, quiet or not.
      head->text = m.text;
      if (result != kResultFunctional) {
        currentPath_.clear();
        AbortRequestsOfId(head->id);
      }
    }
    if (!(head->flags & kReqQuiet)) {
      head->text = m.text;
      if (m.status == kStatusPartial) CallBack(*head);
    }
    // Any matched reply frees the pump, a partial one included. The head then stays at the front
    // until its final reply, because PumpStep leaves a partial head alone, and Tick keeps timing
    // it.
    busy_ = false;
    Pump();
    return 1;
  }
  // The peer's close: a socket is disconnected, which leads back to OnClose; a channel is marked
  // down and closed here once.
  if (m.code == kReqClose) {
    if (socket_) {
      socket_->Disconnect();
    } else if (channel_ && channelUp_) {
      channelUp_ = false;
      OnClose();
    }
    return 0;
  }
  if (m.status == kStatusNotify) {
    if (m.code == kNotifyNotLoggedOn) inEvent_ = true;
    const RequestView view{m.code, kStatusNotify, m.text, 0, nullptr, 0, m.id};
    std::int32_t result = plat::E_FAIL;
    // Ticks that run while the callback handles the notification leave the head's count alone.
    timing_ = false;
    if (CallbacksOn()) result = callback_(m.code, context_, &view, 0);
    timing_ = true;
    if (m.code == kNotifyNotLoggedOn) {
      // For not-logged-on, a callback result other than 0 ends the sequence of the head in flight
      // as 804@Abort. Either way busy_ is cleared so the pump can move on.
      if (result != 0 && busy_ && !queue_.empty()) AbortRequestsOfId(queue_.front()->id);
      inEvent_ = false;
      busy_ = false;
    }
    Pump();
    return 1;
  }
  // Any other record, such as a reply that no longer matches the head, is dropped; the pump still
  // runs.
  Pump();
  return 1;
}

void CMessageApi::ReadMessages() {
  Hold hold(*this);
  CMessage m;
  while (socket_ && socket_->HasOutputArchive() && !hold.alone()) {
    const DecodeStatus s = socket_->NextRecord(m);
    // kNeedMore waits for more bytes on the next call. kInvalid means the framing is lost, so the
    // link is dropped.
    if (s == DecodeStatus::kNeedMore) return;
    if (s == DecodeStatus::kInvalid) {
      socket_->Disconnect();
      return;
    }
    // Keep-alives are answered here by echoing code, identifier and text with final status, and
    // they never reach the queue; a final keep-alive is only consumed.
    if (m.code == kReqKeepAlive) {
      if (m.status != kStatusFinal) socket_->SendMessage(CMessage(m.code, m.id, kStatusFinal, m.text));
      continue;
    }
    // OnMessage returns 0 only after the close record, and reading stops there.
    if (OnMessage(m) == 0) return;
  }
}

void CMessageApi::OnTimerTick() {
  Hold hold(*this);
  Tick();
}

void CMessageApi::Tick() {
  // A head that was sent and is still unanswered counts, whether busy or partly answered (a
  // partial reply clears busy) and whatever its state: a peer that goes quiet halfway must not
  // hold the queue for ever.
  const bool inFlight = !queue_.empty() && (busy_ || (queue_.front()->done && queue_.front()->state == kStatusPartial));
  if (timing_ && inFlight) {
    // After 60 ticks without an answer (about a minute at one tick a second), the head and its
    // sequence end as 806@Time Out.
    if (++queue_.front()->ticks >= kRequestTimeoutTicks) TimeOutHead();
  }
  // The pump runs on every tick, so a queue that stopped after a dropped duplicate or a silently
  // dropped head moves on.
  if (!queue_.empty()) Pump();
  if (socket_) socket_->CheckIdle();
}

// The head is marked done even when it was never answered, so the pump reports it.
// AbortRequestsOfId then keeps its 806 text, as the first of its identifier, and copies it to the
// rest.
void CMessageApi::TimeOutHead() {
  RequestPtr head = queue_.front();
  busy_ = false;
  EndUnanswered(*head);
  head->state = kStatusFinal;
  head->done = true;
  head->text = FormatResult(kResultTimeOut);
  AbortRequestsOfId(head->id);
}

// With a live socket, the disconnect is left to call back here. Only the second pass, with the
// link down, aborts every request and tells the owner through the close callback with no view.
void CMessageApi::OnClose() {
  Hold hold(*this);
  if (socket_ && socket_->HasOutputArchive()) {
    socket_->Disconnect();  // comes back here with the link down
    if (channel_) channel_->SendMessage(CMessage(kReqComClose, 0, kStatusNone, ""));
    return;
  }
  AbortAll();
  if (CallbacksOn()) callback_(kReqClose, context_, nullptr, 0);
}

// Each call must be paired with one Dequeued on removal; a request counted twice would leave its
// identifier queued for ever.
void CMessageApi::Enqueued(const RequestPtr& r) {
  ++queuedIds_[r->id];
  queuedByOwner_[r->owner].push_back(r.get());
}

// The identifier's count and the owner's list are dropped once they reach zero or become empty, so
// QueuedId and Queued see only live entries.
void CMessageApi::Dequeued(const RequestPtr& r) {
  if (auto it = queuedIds_.find(r->id); it != queuedIds_.end() && --it->second == 0) queuedIds_.erase(it);
  if (auto it = queuedByOwner_.find(r->owner); it != queuedByOwner_.end()) {
    std::vector<MessageRequest*>& mine = it->second;
    mine.erase(std::remove(mine.begin(), mine.end(), r.get()), mine.end());
    if (mine.empty()) queuedByOwner_.erase(it);
  }
}

bool CMessageApi::Queued(std::int32_t code, const CPea* owner) const {
  auto it = queuedByOwner_.find(owner);
  if (it == queuedByOwner_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const MessageRequest* r) { return r->code == code; });
}

bool CMessageApi::QueuedId(std::int32_t id) const { return queuedIds_.count(id) != 0; }

// A request that has been sent, or has already ended, does not count.
bool CMessageApi::QueuedUnsent(std::int32_t code, const CPea* owner) const {
  auto it = queuedByOwner_.find(owner);
  if (it == queuedByOwner_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const MessageRequest* r) {
    return r->code == code && !r->done && r->state == kStatusRequest;
  });
}

// Copies each request's view, text included, in queue order.
std::vector<RequestView> CMessageApi::QueueSnapshot() const {
  std::vector<RequestView> out;
  out.reserve(queue_.size());
  for (const RequestPtr& r : queue_) out.push_back(ViewOf(*r));
  return out;
}

}  // namespace kelm
