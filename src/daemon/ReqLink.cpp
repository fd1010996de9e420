#include "daemon/ReqLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

#include "core/Interrupt.h"

namespace {
// Replies above this size go out before more is appended.
constexpr size_t BatchBytes = 256 * 1024;
}  // namespace

bool ReqLink::Readable(int ms) {
  if (Interrupt::Requested()) {
    Stopped = true;
    return false;
  }
  pollfd p{Fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true;  // the receive that follows reports the error
    if (Interrupt::Requested()) {
      Stopped = true;
      return false;
    }
  }
}

long ReqLink::Fill() {
  if (InPos == In.size()) {
    In.clear();
    InPos = 0;
  }
  // The end of the stream stays the end: after a reset the next receive would read 0.
  if (Closed) return 0;
  if (ReceiveFailed) return Last = -1;
  if (!Readable(IdleMs)) {
    TimedOut = !Stopped;
    Last = -1;
    return -1;
  }
  char buf[4096];
  ssize_t r;
  do r = recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  // Readable but nothing to read (a spurious wake-up): the caller waits again.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Fill();
  Last = static_cast<long>(r);
  ReceiveFailed = r < 0;
  if (r == 0) Closed = true;
  if (r > 0) In.append(buf, static_cast<size_t>(r));
  return Last;
}

void ReqLink::SkipPadding() {
  size_t zeros = 0;
  while (PadLeft > 0) {
    while (zeros < PadLeft && InPos + zeros < In.size() && In[InPos + zeros] == '\0') ++zeros;
    if (zeros == PadLeft) {
      InPos += zeros;
      break;
    }
    // Text before the block ends: the zero bytes are empty messages.
    if (InPos + zeros < In.size()) break;
    // Only zeros so far: the rest of a padded block is most likely on its way. What
    // the bytes mean does not depend on this wait, only when it is decided.
    if (!Readable(PaddingWaitMs) || Fill() <= 0) break;
  }
  PadLeft = 0;
}

long ReqLink::Read(std::string& text, size_t limit) {
  text.clear();
  SkipPadding();
  long count = 0;
  while (static_cast<size_t>(count) < limit) {
    if (InPos == In.size()) {
      // A client that sends a message without its zero byte and then waits for the reply
      // would wait forever: for a client that has never sent a zero byte, a pause after
      // part of a message ends the message. Clients that send zero bytes are read by them.
      if (count > 0 && !SawZero && !Readable(PartialWaitMs)) return Stopped ? -1 : count;
      const long r = Fill();
      if (r < 0) return -1;
      if (r == 0) return count;
    }
    const char c = In[InPos++];
    ++count;
    if (c == '\0') {
      SawZero = true;
      PadLeft = limit - static_cast<size_t>(count);
      return count;
    }
    text.push_back(c);
  }
  return count;
}

void ReqLink::Block(const std::string& text, size_t size) {
  const size_t n = text.size() < size ? text.size() : size - 1;
  Out.append(text, 0, n);
  Out.append(size - n, '\0');
}

void ReqLink::Raw(const char* data, size_t size) { Out.append(data, size); }

bool ReqLink::FlushIfLarge() { return Out.size() < BatchBytes || Flush(); }

bool ReqLink::Flush() {
  if (Failed) {
    Out.clear();
    return false;
  }
  size_t done = 0;
  while (done < Out.size()) {
    // MSG_NOSIGNAL: a vanished client must not end the process with SIGPIPE.
    const ssize_t r = send(Fd, Out.data() + done, Out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<size_t>(r);
      Last = static_cast<long>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client's receive queue is full: it gets IdleMs to read on.
      pollfd p{Fd, POLLOUT, 0};
      int w;
      do w = poll(&p, 1, IdleMs);
      while (w < 0 && errno == EINTR);
      if (w > 0) continue;
      TimedOut = true;
    }
    Last = -1;
    Failed = true;
    Out.clear();
    return false;
  }
  Out.clear();
  return true;
}

bool ReqLink::Gone() {
  if (Closed || Failed) return true;
  pollfd p{Fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
  Closed = true;
  return true;
}
